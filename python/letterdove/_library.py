"""Loading libletterdove and declaring its C ABI (include/letterdove/c_api.h) for ctypes.

The library is $LETTERDOVE_LIBRARY when set, else the one in the build tree beside this package
(build/release, then build/dev), else the installed libletterdove.so.1 on the loader's path,
else the copy a wheel carries inside this package.
"""
import ctypes
import os

OK = 0
E_UNKNOWN_NAME = 1
E_ARGUMENT_COUNT = 2
E_ARGUMENT_TYPE = 3
E_OUT_OF_RANGE = 4
E_READ_ONLY = 5
E_INVALID_ARGUMENT = 7
E_FAILED = 8
E_BUSY = 9

METHOD, GET, PUT = 0, 1, 2
KIND_NAMES = ("method", "get", "put")
PARAM_TYPE_NAMES = ("text", "int", "long", "short", "interface")
DIRECTION_NAMES = ("in", "out,retval")

VALUE_EMPTY, VALUE_SHORT, VALUE_LONG, VALUE_TEXT, VALUE_CONTEXT, VALUE_BODY_CONTEXT = range(6)

# The version of the C ABI this package speaks.
ABI_VERSION = 1

# This package's copy of every constant of the header, checked against the library's own when
# the library is loaded: a mismatch would make every call mean something else.
CONSTANTS = {
    "LD_OK": OK, "LD_E_UNKNOWN_NAME": E_UNKNOWN_NAME, "LD_E_ARGUMENT_COUNT": E_ARGUMENT_COUNT,
    "LD_E_ARGUMENT_TYPE": E_ARGUMENT_TYPE, "LD_E_OUT_OF_RANGE": E_OUT_OF_RANGE,
    "LD_E_READ_ONLY": E_READ_ONLY, "LD_E_INVALID_ARGUMENT": E_INVALID_ARGUMENT,
    "LD_E_FAILED": E_FAILED, "LD_E_BUSY": E_BUSY,
    "LD_METHOD": METHOD, "LD_GET": GET, "LD_PUT": PUT,
    **{"LD_PARAM_" + name.upper(): index for index, name in enumerate(PARAM_TYPE_NAMES)},
    "LD_IN": 0, "LD_OUT_RETVAL": 1,
    "LD_VALUE_EMPTY": VALUE_EMPTY, "LD_VALUE_SHORT": VALUE_SHORT, "LD_VALUE_LONG": VALUE_LONG,
    "LD_VALUE_TEXT": VALUE_TEXT, "LD_VALUE_CONTEXT": VALUE_CONTEXT,
    "LD_VALUE_BODY_CONTEXT": VALUE_BODY_CONTEXT,
    "LD_ABI_VERSION": ABI_VERSION,
}


class Buffer(ctypes.Structure):
    """Opaque: only handed back to ld_buffer_set."""


ServerVariable = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                  ctypes.POINTER(Buffer))
TotalBytes = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int64))
BinaryRead = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int64,
                              ctypes.POINTER(Buffer))
BodyDescriptor = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int))


class PageContextStruct(ctypes.Structure):
    _fields_ = [
        ("user_data", ctypes.c_void_p),
        ("server_variable", ServerVariable),
        ("total_bytes", TotalBytes),
        ("binary_read", BinaryRead),
        ("object_status", ctypes.c_int32 * 5),
    ]


class BodyPageContextStruct(ctypes.Structure):
    _fields_ = [
        ("base", PageContextStruct),
        ("body_descriptor", BodyDescriptor),
    ]


class ValueStruct(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int32),
        ("integer", ctypes.c_int32),
        ("bytes", ctypes.c_char_p),
        ("length", ctypes.c_size_t),
        ("context", ctypes.POINTER(PageContextStruct)),
    ]


class ResultStruct(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int32),
        ("integer", ctypes.c_int32),
        ("text", ctypes.c_void_p),
        ("length", ctypes.c_size_t),
    ]


class MemberInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("kind", ctypes.c_int32),
        ("dispid", ctypes.c_int32),
        ("param_count", ctypes.c_int32),
        ("help", ctypes.c_char_p),
    ]


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int32), ("direction", ctypes.c_int32)]


LIBRARY_FIELDS = ("library_name", "library_help", "library_version", "class_name", "class_help",
                  "interface_name", "interface_help", "component_version", "class_id", "prog_id",
                  "version_independent_prog_id")


class LibraryInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_char_p) for name in LIBRARY_FIELDS]


def _library_candidates():
    """The libraries to try, in order (only $LETTERDOVE_LIBRARY when it is set)."""
    given = os.environ.get("LETTERDOVE_LIBRARY")
    if given:
        return [given]
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    for build in ("release", "dev"):
        candidate = os.path.join(root, "build", build, "libletterdove.so")
        if os.path.exists(candidate):
            return [candidate]
    # Installed: the system's loader finds the library on its own search path; a wheel brings
    # its own copy, used where the system has none.
    candidates = ["libletterdove.so.1"]
    bundled = os.path.join(here, "libletterdove.so.1")
    if os.path.exists(bundled):
        candidates.append(bundled)
    return candidates


def _declare(lib):
    c = ctypes
    signatures = {
        "ld_create": (c.c_int32, [c.c_char_p, c.POINTER(c.c_void_p)]),
        "ld_add_ref": (c.c_uint32, [c.c_void_p]),
        "ld_release": (c.c_uint32, [c.c_void_p]),
        "ld_lock_module": (None, []),
        "ld_unlock_module": (c.c_int32, []),
        "ld_can_unload": (c.c_int, []),
        "ld_module_counts": (None, [c.POINTER(c.c_uint32), c.POINTER(c.c_uint32)]),
        "ld_member_count": (c.c_int32, []),
        "ld_member": (c.c_int32, [c.c_int32, c.POINTER(MemberInfo)]),
        "ld_member_param": (c.c_int32, [c.c_int32, c.c_int32, c.POINTER(ParamInfo)]),
        "ld_library": (None, [c.POINTER(LibraryInfo)]),
        "ld_invoke": (c.c_int32, [c.c_void_p, c.c_char_p, c.c_int32, c.POINTER(ValueStruct),
                                  c.c_size_t, c.POINTER(ResultStruct)]),
        "ld_text_free": (None, [c.c_void_p]),
        "ld_last_error": (c.c_char_p, []),
        "ld_buffer_set": (c.c_int32, [c.POINTER(Buffer), c.c_void_p, c.c_size_t]),
        "ld_abi_version": (c.c_int32, []),
        "ld_abi_constant": (c.c_int32, [c.c_char_p, c.POINTER(c.c_int32)]),
        "ld_describe_result": (c.c_char_p, [c.c_char_p, c.c_int32]),
    }
    for name, (restype, argtypes) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError as error:
            raise ImportError(f"the library has no {name}: it is older than this package") \
                from error
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _load():
    """(library, path) of the first candidate the loader takes."""
    candidates = _library_candidates()
    for path in candidates:
        try:
            # CDLL, not PyDLL: every call runs without the GIL (held only while ctypes converts
            # the arguments), so SendMail and the intake of one instance never hold up other
            # threads; the page context's callbacks take it again while they run Python code.
            return ctypes.CDLL(path), path
        except OSError as error:
            failure = error
    if os.environ.get("LETTERDOVE_LIBRARY"):
        advice = "LETTERDOVE_LIBRARY names this file; point it at libletterdove.so"
    else:
        advice = ("set LETTERDOVE_LIBRARY to the path of libletterdove.so, or, after "
                  "cmake --install, run ldconfig so that the loader finds libletterdove.so.1, "
                  "or install the wheel, which carries the library")
    raise ImportError(f"cannot load the Letterdove library {candidates[-1]}: {failure}; "
                      f"{advice}") from failure


def _check_abi(lib, path):
    """Refuses a library whose ABI differs from the one this package was written for."""
    version = lib.ld_abi_version()
    if version != ABI_VERSION:
        raise ImportError(f"{path} speaks ABI version {version}; this package speaks "
                          f"{ABI_VERSION}")
    for name, ours in CONSTANTS.items():
        theirs = ctypes.c_int32()
        if lib.ld_abi_constant(name.encode("ascii"), ctypes.byref(theirs)) != OK:
            raise ImportError(f"{path} has no constant {name}")
        if theirs.value != ours:
            raise ImportError(f"{path} has {name} = {theirs.value}; this package has {ours}")
    return lib


def _load_checked():
    lib, path = _load()
    return _check_abi(_declare(lib), path), path


lib, library_path = _load_checked()


def last_error():
    return lib.ld_last_error().decode("utf-8", "surrogateescape")
