"""Creating the component by name and calling its members late-bound, through the C ABI.

Texts: str goes in as UTF-8 with surrogateescape, bytes unchanged, None as an empty text; texts
come out as str decoded the same way, so every byte survives a round trip.
"""
import ctypes

from . import _library as native
from ._library import lib


class LetterdoveError(RuntimeError):
    """A late-bound call failed for a reason other than its arguments or its name."""


_EXCEPTIONS = {
    native.E_UNKNOWN_NAME: AttributeError,
    native.E_READ_ONLY: AttributeError,
    native.E_ARGUMENT_COUNT: TypeError,
    native.E_ARGUMENT_TYPE: TypeError,
    native.E_OUT_OF_RANGE: OverflowError,
    # Another call on the same instance is running (a second thread, or a page context's
    # callback calling back in).
    native.E_BUSY: RuntimeError,
}


def _raise(status):
    raise _EXCEPTIONS.get(status, LetterdoveError)(native.last_error())


def members():
    """The member table in interface order: dicts with name, kind ("method", "get" or "put"),
    dispid, params [(name, type, direction)] and help (None for the page hooks)."""
    rows = []
    for index in range(lib.ld_member_count()):
        info = native.MemberInfo()
        if lib.ld_member(index, ctypes.byref(info)) != native.OK:
            _raise(native.E_FAILED)
        params = []
        for position in range(info.param_count):
            param = native.ParamInfo()
            lib.ld_member_param(index, position, ctypes.byref(param))
            params.append((param.name.decode(), native.PARAM_TYPE_NAMES[param.type],
                           native.DIRECTION_NAMES[param.direction]))
        rows.append({
            "name": info.name.decode(),
            "kind": native.KIND_NAMES[info.kind],
            "dispid": info.dispid,
            "params": params,
            "help": info.help.decode() if info.help is not None else None,
        })
    return rows


def describe(member, code):
    """What result `code` of `member` ("SendMail", "SaveMessage", "AttachFile",
    "DeleteAttachedFile", "AddHeader", "DelHeader"; any letter case) means, in a short sentence; "" when the member
    or the code is unknown."""
    name = member.encode("utf-8", "surrogateescape") if isinstance(member, str) else member
    if not isinstance(name, bytes) or b"\0" in name:
        return ""
    return lib.ld_describe_result(name, int(code)).decode("utf-8", "surrogateescape")


def library_info():
    """The library's, class's and interface's names, help strings and versions."""
    info = native.LibraryInfo()
    lib.ld_library(ctypes.byref(info))
    return {name: getattr(info, name).decode() for name in native.LIBRARY_FIELDS}


def can_unload():
    """True when no instance lives and no module lock is held."""
    return lib.ld_can_unload() == 1


def module_counts():
    """(live instances, module locks)."""
    instances, locks = ctypes.c_uint32(), ctypes.c_uint32()
    lib.ld_module_counts(ctypes.byref(instances), ctypes.byref(locks))
    return instances.value, locks.value


def lock_module():
    lib.ld_lock_module()


def unlock_module():
    status = lib.ld_unlock_module()
    if status != native.OK:
        _raise(status)


def _kinds_by_name():
    kinds = {}
    for row in members():
        kinds.setdefault(row["name"].lower(), set()).add(row["kind"])
    return kinds


_KINDS = _kinds_by_name()

# The in-parameters of each method by its name in lower case: keyword arguments are matched
# against these names.
_METHOD_PARAMS = {row["name"].lower(): [name for name, _, direction in row["params"]
                                        if direction == "in"]
                  for row in members() if row["kind"] == "method"}
# Methods whose text parameters may be left out of a keyword call: an empty text is what the
# component reads for a missing one (and SendMail answers 1 when a required one is empty).
_OPTIONAL_TEXTS = {"sendmail"}
DEFAULT_CLASS = "Zentrovale.Letterdove"


def _arguments(member, positional, keywords):
    """The argument list of a call with keywords: positional ones first, then each remaining
    parameter by its name (any letter case)."""
    names = _METHOD_PARAMS[member.lower()]
    if len(positional) > len(names):
        raise TypeError("%s takes %d arguments, %d given" % (member, len(names), len(positional)))
    by_name = {name.lower(): index for index, name in enumerate(names)}
    values = list(positional) + [_MISSING] * (len(names) - len(positional))
    for keyword, value in keywords.items():
        index = by_name.get(keyword.lower())
        if index is None:
            raise TypeError("%s has no parameter %r" % (member, keyword))
        if values[index] is not _MISSING:
            raise TypeError("%s got %s twice" % (member, names[index]))
        values[index] = value
    missing = [names[i] for i, value in enumerate(values) if value is _MISSING]
    if missing and member.lower() not in _OPTIONAL_TEXTS:
        raise TypeError("%s is missing %s" % (member, ", ".join(missing)))
    return [None if value is _MISSING else value for value in values]


_MISSING = object()


def _to_value(argument, keep):
    value = native.ValueStruct()
    if argument is None:
        value.type = native.VALUE_EMPTY
    elif isinstance(argument, int):
        if not -2**31 <= argument < 2**31:
            raise OverflowError("integer argument out of 32-bit range: %d" % argument)
        value.type, value.integer = native.VALUE_LONG, int(argument)
    elif isinstance(argument, (str, bytes, bytearray, memoryview)):
        data = (argument.encode("utf-8", "surrogateescape") if isinstance(argument, str)
                else bytes(argument))
        keep.append(data)
        value.type, value.bytes, value.length = native.VALUE_TEXT, data, len(data)
    elif hasattr(argument, "_as_parameter_context"):
        value.type = native.VALUE_BODY_CONTEXT
        value.context = ctypes.cast(ctypes.pointer(argument._as_parameter_context()),
                                    ctypes.POINTER(native.PageContextStruct))
    else:
        raise TypeError("cannot pass a %s to the component" % type(argument).__name__)
    return value


def _from_result(result):
    if result.type in (native.VALUE_SHORT, native.VALUE_LONG):
        return result.integer
    if result.type == native.VALUE_TEXT:
        try:
            return ctypes.string_at(result.text, result.length).decode("utf-8", "surrogateescape")
        finally:
            lib.ld_text_free(result.text)
    return None


class Letterdove:
    """One instance of Zentrovale.Letterdove. Properties are attributes, methods callables; names
    match in any letter case; methods take their parameters by name too
    (ld.SendMail(RemoteHost=..., RecipientAddress=..., FromAddress=..., Subject=...)).

        with letterdove.Letterdove() as ld:
            ld.OnStartPage(context)
            ...

    The instance is released when the `with` block ends (after OnEndPage where a page was bound)
    or when this object goes."""

    def __init__(self, handle=None):
        if handle is None:
            handle = _create(DEFAULT_CLASS)
        object.__setattr__(self, "_handle", handle)
        # Page contexts passed to a member stay alive until OnEndPage: the component reads
        # through them after the call that gave them.
        object.__setattr__(self, "_contexts", [])

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def close(self):
        """Ends a bound page with OnEndPage and releases the instance; later calls raise
        LetterdoveError. Closing twice does nothing."""
        handle = self.__dict__.get("_handle")
        if not handle:
            return
        try:
            if self._contexts:
                self._invoke("OnEndPage", native.METHOD, ())
        finally:
            object.__setattr__(self, "_handle", None)
            self._contexts.clear()
            lib.ld_release(handle)

    def __del__(self):
        handle = self.__dict__.get("_handle")
        if handle:
            object.__setattr__(self, "_handle", None)
            try:
                lib.ld_release(handle)
            except Exception:  # the interpreter is shutting down and has cleared the module
                pass

    def _invoke(self, name, kind, arguments):
        # The C ABI takes NUL-terminated names: a NUL would cut the name to another member's.
        if "\0" in name:
            raise AttributeError("unknown member: %r" % name)
        if not self._handle:
            raise LetterdoveError("the instance was released (its with block ended)")
        keep = []
        values = [_to_value(argument, keep) for argument in arguments]
        array = (native.ValueStruct * max(len(values), 1))(*values)
        result = native.ResultStruct()
        status = lib.ld_invoke(self._handle, name.encode("utf-8", "surrogateescape"), kind,
                               array, len(values), ctypes.byref(result))
        if status != native.OK:
            _raise(status)
        contexts = [a for a in arguments if hasattr(a, "_as_parameter_context")]
        self._contexts.extend(contexts)
        if name.lower() == "onendpage":
            self._contexts.clear()
        return _from_result(result)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        if "method" in _KINDS.get(name.lower(), ()):
            def method(*arguments, **keywords):
                if keywords:
                    arguments = _arguments(name, arguments, keywords)
                return self._invoke(name, native.METHOD, arguments)
            method.__name__ = name
            return method
        return self._invoke(name, native.GET, ())

    def __setattr__(self, name, value):
        if name.startswith("_"):
            raise AttributeError("%s cannot be assigned" % name)
        self._invoke(name, native.PUT, (value,))

    def __reduce_ex__(self, protocol):
        # copy, deepcopy and pickle all come here. A duplicate would hold the same handle and
        # release the instance a second time.
        raise TypeError("a Letterdove instance cannot be copied or pickled")

    def __dir__(self):
        return sorted({row["name"] for row in members()})


def _create(name):
    if "\0" in name:  # the C ABI would read the name only up to the NUL
        raise LetterdoveError("no class named %r" % name)
    handle = ctypes.c_void_p()
    status = lib.ld_create(name.encode("utf-8", "surrogateescape"), ctypes.byref(handle))
    if status != native.OK:
        raise LetterdoveError(native.last_error())
    return handle.value


def CreateObject(name):
    """A new instance of the class `name` ("Zentrovale.Letterdove" or "Zentrovale.Letterdove.1").
    Any other name raises LetterdoveError (the component creates nothing)."""
    return Letterdove(_create(name))
