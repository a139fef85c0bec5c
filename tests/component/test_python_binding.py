"""The Python binding: the component created by name and driven late-bound, as a script does."""
import copy
import gc
import io
import os
import pathlib
import pickle
import re
import subprocess
import sys
import tempfile

import pytest

import letterdove


@pytest.fixture
def ld():
    return letterdove.CreateObject("Zentrovale.Letterdove")


DEFAULTS = [
    ("CC", ""), ("bCC", ""), ("ReplyAddress", ""), ("ExpiryDateTime", ""), ("ServerResponse", ""),
    ("Sensitivity", "Normal"), ("CharSet", "us-ascii"), ("Priority", 3), ("Port", 25),
    ("TimeOutSpan", 180), ("GenerateLog", 0), ("RequestReadReceipt", 0),
    ("ForwardAttachment", 0), ("ClearAttachments", 0), ("ShowAttachments", ""),
    ("Security", 0), ("TlsVerify", 1), ("TlsCAFile", ""), ("UserName", ""), ("AuthMethod", ""),
    ("TlsStatus", ""), ("HeloName", ""),
    ("AllowedFileTypes", ""), ("VirusScanner", ""), ("ScanRequired", 1), ("RateLimit", ""),
    ("HoneypotField", ""), ("TrustedProxies", ""), ("KeepConnection", 0), ("LastError", ""),
]


@pytest.mark.parametrize("name,want", DEFAULTS, ids=[d[0] for d in DEFAULTS])
def test_a_new_instance_has_the_defaults(name, want):
    ld = letterdove.CreateObject("Zentrovale.Letterdove.1")
    assert getattr(ld, name) == want


PUT_RULES = [
    ("Priority 5 then 0 stays 5", "Priority", [5, 0], 5),
    ("Priority 5 then 6 stays 5", "Priority", [5, 6], 5),
    ("TimeOutSpan 0 reads 180", "TimeOutSpan", [0], 180),
    ("TimeOutSpan -30 reads 180", "TimeOutSpan", [-30], 180),
    ("TimeOutSpan 32767", "TimeOutSpan", [32767], 32767),
    ("GenerateLog 2 then 0 stays 2", "GenerateLog", [2, 0], 2),
    ("GenerateLog 3 ignored", "GenerateLog", [3], 0),
    ("Port -1 reads -1", "Port", [-1], -1),
    ("Port 0 reads 0", "Port", [0], 0),
    ("Port 40025 keeps its 16 bits", "Port", [40025], 40025 - 65536),
    ("Port 65535 keeps its 16 bits", "Port", [65535], -1),
    ("RequestReadReceipt -7", "RequestReadReceipt", [-7], -7),
    ("CC None empties it", "CC", ["a@x", None], ""),
    ("CC empty empties it", "CC", ["a@x", ""], ""),
    ("Security 2 then 3 stays 2", "Security", [2, 3], 2),
    ("Security 1 then -1 stays 1", "Security", [1, -1], 1),
    ("TlsVerify 0", "TlsVerify", [0], 0),
    ("TlsVerify 7 reads 1", "TlsVerify", [0, 7], 1),
    ("AuthMethod in any case", "AuthMethod", ["xoauth2"], "XOAUTH2"),
    ("AuthMethod unknown ignored", "AuthMethod", ["LOGIN", "CRAM-MD5"], "LOGIN"),
    ("AuthMethod empty chooses", "AuthMethod", ["PLAIN", ""], ""),
    ("ScanRequired 5 reads 1", "ScanRequired", [0, 5], 1),
    ("RateLimit both parts", "RateLimit", ["3/300,30/60"], "3/300,30/60"),
    ("RateLimit node part alone", "RateLimit", [",30/60"], ",30/60"),
    ("RateLimit malformed ignored", "RateLimit", ["3/300", "3 per 300"], "3/300"),
    ("RateLimit zero count ignored", "RateLimit", ["3/300", "0/60"], "3/300"),
    ("RateLimit empty turns it off", "RateLimit", ["3/300", ""], ""),
    ("HeloName taken", "HeloName", ["web1.example.test"], "web1.example.test"),
    ("HeloName with a blank ignored", "HeloName", ["a.test", "b c"], "a.test"),
    ("HeloName with a CR LF ignored", "HeloName", ["a.test", "b\r\nMAIL"], "a.test"),
    ("KeepConnection 5 reads 1", "KeepConnection", [5], 1),
    ("KeepConnection 1 then 0", "KeepConnection", [1, 0], 0),
]


@pytest.mark.parametrize("name,prop,puts,want", PUT_RULES, ids=[r[0] for r in PUT_RULES])
def test_put_rules(ld, name, prop, puts, want):
    for value in puts:
        setattr(ld, prop, value)
    assert getattr(ld, prop) == want


@pytest.mark.parametrize("prop", ["ServerResponse", "ShowAttachments", "serverresponse",
                                  "TlsStatus", "OAuthStatus", "LastError"])
def test_read_only_properties_refuse_assignment(ld, prop):
    with pytest.raises(AttributeError, match="read-only"):
        setattr(ld, prop, "x")
    assert getattr(ld, prop) == ""


@pytest.mark.parametrize("prop", ["Password", "OAuthClientSecret", "OAuthRefreshToken"])
def test_secrets_are_put_only(ld, prop):
    setattr(ld, prop, "s3cret-never-read")
    with pytest.raises(AttributeError, match="write-only") as raised:
        getattr(ld, prop)
    assert "s3cret" not in str(raised.value)


def test_names_match_in_any_letter_case(ld):
    ld.priority = 2
    assert ld.PRIORITY == 2 and ld.Priority == 2
    ld.BCC = "hidden@x"
    assert ld.bcc == "hidden@x"
    assert ld.sendMAIL("", "", "", "", "", "", "", "", "") == 1


def test_member_table():
    rows = letterdove.members()
    assert len(rows) == 114
    assert [(r["name"], r["kind"], r["dispid"]) for r in rows[:4]] == [
        ("OnStartPage", "method", 0x60020000), ("OnEndPage", "method", 0x60020001),
        ("SendMail", "method", 1), ("AttachFile", "method", 2)]
    assert rows[0]["params"] == [("piUnk", "interface", "in")]
    assert rows[0]["help"] is None and rows[1]["help"] is None
    for row in rows[2:]:
        prefix = "method " if row["kind"] == "method" else "property "
        assert row["help"] == prefix + row["name"]
    dispids = {r["dispid"] for r in rows}
    assert dispids == ({0x60020000, 0x60020001} | set(range(1, 22)) | {24, 25, 26, 27} |
                       set(range(28, 73)))
    by_key = {(r["name"], r["kind"]): r for r in rows}
    assert by_key[("Port", "put")]["params"] == [("newVal", "short", "in")]
    assert by_key[("GetFileSize", "method")]["params"][-1] == ("FileSize", "long", "out,retval")
    assert ("ServerResponse", "put") not in by_key and ("ShowAttachments", "put") not in by_key
    assert ("MessageID", "put") not in by_key and ("HTMLBody", "put") in by_key
    assert ("Password", "get") not in by_key and ("TlsStatus", "put") not in by_key
    for secret in ("OAuthClientSecret", "OAuthRefreshToken"):
        assert (secret, "get") not in by_key and (secret, "put") in by_key
    assert ("OAuthStatus", "put") not in by_key
    info = letterdove.library_info()
    assert info["class_help"] == "Letterdove Class"
    assert info["library_help"] == "ZentrovaleLetterdove 1.0 Type Library"
    assert info["component_version"] == "1.2"


ERRORS = [
    ("unknown property", lambda ld: ld.NoSuchThing, AttributeError, "unknown member"),
    ("unknown put", lambda ld: setattr(ld, "NoSuchThing", 1), AttributeError, "unknown member"),
    ("a NUL in a get's name", lambda ld: getattr(ld, "CC\0x"), AttributeError, "unknown member"),
    ("a NUL in a put's name", lambda ld: setattr(ld, "CC\0x", "v"), AttributeError,
     "unknown member"),
    ("method assigned", lambda ld: setattr(ld, "SendMail", 1), AttributeError, "is a method"),
    ("too few arguments", lambda ld: ld.SendMail("h"), TypeError, "takes 9 arguments, got 1"),
    ("text for a short", lambda ld: setattr(ld, "Priority", "5"), TypeError, "must be an integer"),
    ("int for a text", lambda ld: setattr(ld, "CC", 5), TypeError, "must be a text"),
    ("float", lambda ld: setattr(ld, "Port", 25.0), TypeError, "cannot pass a float"),
    ("short too large", lambda ld: setattr(ld, "Priority", 32768), OverflowError, "16 bits"),
    ("port too large", lambda ld: setattr(ld, "Port", 65536), OverflowError, "0 to 65535"),
    ("short too small", lambda ld: setattr(ld, "TimeOutSpan", -32769), OverflowError, "16 bits"),
    ("beyond 32 bits", lambda ld: setattr(ld, "ClearAttachments", 2**31), OverflowError, ""),
    ("text for the context", lambda ld: ld.OnStartPage("ctx"), TypeError, "page context"),
]


@pytest.mark.parametrize("name,call,exception,message", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_raise_and_change_nothing(ld, name, call, exception, message):
    before = {n: getattr(ld, n) for n, _ in DEFAULTS}
    with pytest.raises(exception, match=message):
        call(ld)
    assert {n: getattr(ld, n) for n, _ in DEFAULTS} == before


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, pickle.dumps],
                         ids=["copy", "deepcopy", "pickle"])
def test_an_instance_cannot_be_duplicated(duplicate):
    # A duplicate would share the handle and release the instance a second time.
    gc.collect()
    before = letterdove.module_counts()
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    with pytest.raises(TypeError, match="cannot be copied"):
        duplicate(ld)
    ld.CC = "still@usable"
    assert ld.CC == "still@usable"
    del ld
    gc.collect()
    assert letterdove.module_counts() == before


def test_unknown_class_names_create_nothing():
    gc.collect()
    before = letterdove.module_counts()
    for name in ["Zentrovale.Mail", "zentrovale.letterdove", "", "Zentrovale.Letterdove\0x"]:
        with pytest.raises(letterdove.LetterdoveError, match="no class named"):
            letterdove.CreateObject(name)
    assert letterdove.module_counts() == before


TEXTS = [
    ("ascii str", "to@example", "to@example"),
    ("non-ASCII str", "Jürgen <j@x>", "Jürgen <j@x>"),
    ("UTF-8 bytes", "Jürgen".encode(), "Jürgen"),
    ("non-UTF-8 bytes", b"caf\xe9\xff", "caf\udce9\udcff"),
    ("a NUL byte", b"a\x00b", "a\x00b"),
    ("surrogate-escaped str", "caf\udce9", "caf\udce9"),
]


@pytest.mark.parametrize("name,given,want", TEXTS, ids=[t[0] for t in TEXTS])
def test_texts_round_trip(ld, name, given, want):
    ld.ReplyAddress = given
    got = ld.ReplyAddress
    assert isinstance(got, str) and got == want
    assert got.encode("utf-8", "surrogateescape") == (
        given if isinstance(given, bytes) else given.encode("utf-8", "surrogateescape"))


def test_send_mail_results_one_and_two(ld):
    assert ld.SendMail("", "to@x", "", "from@x", "", "", "", "", "") == 1
    assert ld.SendMail("host", "to@x", "", "   ", "", "", "", "", "") == 1
    assert ld.SendMail("host", None, None, "from@x", None, None, None, None, None) == 1
    ld.CC = "cc@x; other@x"
    with tempfile.TemporaryDirectory() as folder:
        ld.ForwardAttachment = 1
        assert ld.AttachFile("missing.txt", folder) == 0
        assert ld.SendMail("127.0.0.1", "", "", "from@x", "", "", "", "", "") == 2
    assert ld.CC == "cc@x; other@x", "result 2 comes before the recipients are split"


def test_describe_tells_what_a_result_means():
    assert letterdove.describe("SendMail", 0) == ("the server accepted the message (whatever the "
                                                  "connection does afterwards)")
    assert letterdove.describe("sendmail", 2) == letterdove.describe("SendMail", 2) != ""
    assert letterdove.describe("AttachFile", 5) == "an error while saving; no partial file is left"
    assert letterdove.describe("DelHeader", 11) == letterdove.describe("AddHeader", 11) != ""
    for member, code in [("SendMail", 9), ("GetValue", 0), ("Send\0Mail", 0), ("", 0)]:
        assert letterdove.describe(member, code) == ""


def _readme_result_tables():
    """{member: {code: text}} of the README's result tables, each under its marker."""
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    tables, member = {}, None
    for line in readme.read_text(encoding="utf-8").splitlines():
        marker = re.fullmatch(r"<!-- results: (\w+) -->", line)
        if marker:
            member = marker.group(1)
            tables[member] = {}
        elif member and re.fullmatch(r"\| (\d+) \| (.*) \|", line):
            code, text = re.fullmatch(r"\| (\d+) \| (.*) \|", line).groups()
            tables[member][int(code)] = text
        elif member and not line.startswith("|"):
            member = None
    return tables


def test_the_readme_shows_the_library_s_own_result_texts():
    tables = _readme_result_tables()
    assert set(tables) == {"SendMail", "AttachFile", "DeleteAttachedFile", "AddHeader",
                           "UploadStatus", "CheckSubmission", "CloseConnection"}
    for member, rows in tables.items():
        described = {code: letterdove.describe(member, code) for code in range(-1, 100)}
        assert rows == {code: text for code, text in described.items() if text}, member


def test_the_library_is_refused_when_its_constants_differ(monkeypatch):
    from letterdove import _library
    monkeypatch.setitem(_library.CONSTANTS, "LD_E_FAILED", 99)
    with pytest.raises(ImportError, match="LD_E_FAILED"):
        _library._check_abi(_library.lib, "the library")
    monkeypatch.setattr(_library, "ABI_VERSION", 2)
    with pytest.raises(ImportError, match="ABI version 1"):
        _library._check_abi(_library.lib, "the library")


def test_can_unload_only_without_instances_and_locks():
    gc.collect()
    assert letterdove.can_unload()
    first = letterdove.CreateObject("Zentrovale.Letterdove")
    second = letterdove.CreateObject("Zentrovale.Letterdove.1")
    assert not letterdove.can_unload()
    assert letterdove.module_counts() == (2, 0)
    del first
    assert not letterdove.can_unload()
    del second
    assert letterdove.can_unload()
    letterdove.lock_module()
    assert not letterdove.can_unload()
    letterdove.unlock_module()
    assert letterdove.can_unload()
    with pytest.raises(letterdove.LetterdoveError):
        letterdove.unlock_module()


BOUNDARY = "----ld"
BODY = ("--%s\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\nme@x\r\n--%s--\r\n"
        % (BOUNDARY, BOUNDARY)).encode()
VARIABLES = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": "multipart/form-data; boundary=" + BOUNDARY,
             "CONTENT_LENGTH": str(len(BODY))}


class CountingStream(io.BytesIO):
    """A body stream that records how much each read asked for."""

    def __init__(self, data):
        super().__init__(data)
        self.asked = []

    def read(self, count=-1):
        self.asked.append(count)
        return super().read(count)


CONTEXTS = [
    ("in memory", lambda: letterdove.RequestContext(VARIABLES, BODY)),
    ("CGI", lambda: letterdove.CgiContext(dict(VARIABLES), CountingStream(BODY))),
    ("WSGI",
     lambda: letterdove.WsgiContext(dict(VARIABLES, **{"wsgi.input": CountingStream(BODY)}))),
]


@pytest.mark.parametrize("name,make", CONTEXTS, ids=[c[0] for c in CONTEXTS])
def test_a_page_context_reaches_on_start_page(ld, name, make):
    assert ld.OnStartPage(make()) == 0
    # The field's value without the CR LF that stands before the delimiter.
    assert ld.GetValue("email") == "me@x"
    assert ld.OnEndPage() == 0
    assert ld.GetValue("email") == ""


def test_stream_contexts_read_no_more_than_content_length():
    stream = CountingStream(BODY + b"trailing bytes the request does not own")
    context = letterdove.WsgiContext(dict(VARIABLES, **{"wsgi.input": stream}))
    assert context.total_bytes() == len(BODY)
    chunks = []
    while True:
        chunk = context.read(10)
        if not chunk:
            break
        chunks.append(chunk)
    assert b"".join(chunks) == BODY
    assert max(stream.asked) <= 10, "the body is read in the chunks asked for"
    assert letterdove.CgiContext({"CONTENT_LENGTH": "junk"}, io.BytesIO(b"x")).total_bytes() == 0


def test_a_library_that_cannot_load_is_named_with_the_way_to_point_at_it(tmp_path):
    missing = tmp_path / "lib" / "libletterdove.so"
    run = subprocess.run([sys.executable, "-c", "import letterdove"], capture_output=True,
                         text=True, timeout=30,
                         env={**os.environ, "LETTERDOVE_LIBRARY": str(missing)})
    assert run.returncode != 0
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: cannot load the Letterdove library"), last
    assert str(missing) in last and "LETTERDOVE_LIBRARY" in last, last


class ReenteringContext(letterdove.RequestContext):
    """A request whose body read calls back into the instance that reads it."""

    def __init__(self, ld, call):
        super().__init__(VARIABLES, BODY)
        self.ld, self.call, self.raised = ld, call, []

    def read(self, count):
        try:
            self.call(self.ld)
        except Exception as error:  # the callback must not let it out; keep it for the test
            self.raised.append(error)
        return super().read(count)


@pytest.mark.parametrize("call", [lambda ld: ld.OnEndPage(), lambda ld: ld.GetValue("email"),
                                  lambda ld: setattr(ld, "MaxParts", 1)],
                         ids=["OnEndPage", "GetValue", "put MaxParts"])
def test_a_call_from_inside_a_running_call_is_refused(ld, call):
    context = ReenteringContext(ld, call)
    assert ld.OnStartPage(context) == 0
    assert context.raised and all(type(e) is RuntimeError for e in context.raised)
    assert "another call on this instance is running" in str(context.raised[0])
    # Nothing changed: the upload is whole and the limit as it was.
    assert ld.GetValue("email") == "me@x" and ld.UploadStatus == 0 and ld.MaxParts == 10000


def test_threads_sharing_an_instance_are_refused_and_own_instances_run_in_parallel():
    import threading
    import time

    class SlowContext(letterdove.RequestContext):
        def read(self, count):
            time.sleep(0.3)  # runs with the GIL taken again, but released around the sleep
            return super().read(count)

    shared = letterdove.CreateObject("Zentrovale.Letterdove")
    started = threading.Event()
    results = []

    def intake(ld):
        started.set()
        results.append(ld.OnStartPage(SlowContext(VARIABLES, BODY)))

    worker = threading.Thread(target=intake, args=(shared,))
    worker.start()
    started.wait()
    time.sleep(0.1)
    with pytest.raises(RuntimeError):
        shared.GetValue("email")
    worker.join()
    assert results == [0] and shared.GetValue("email") == "me@x"

    # Eight instances of their own, each reading for 0.3 s, finish together.
    began = time.monotonic()
    workers = [threading.Thread(target=intake, args=(letterdove.CreateObject(
        "Zentrovale.Letterdove"),)) for _ in range(8)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert results == [0] * 9
    assert time.monotonic() - began < 8 * 0.3


FILES_BODY = b"".join(
    b"--%s\r\nContent-Disposition: form-data; name=\"docs\"; filename=\"%s\"\r\n"
    b"Content-Type: %s\r\n\r\n%s\r\n" % (BOUNDARY.encode(), name, kind, data)
    for name, kind, data in [(b"a.txt", b"text/plain", b"AAA"), (b"b.png", b"image/png", b"B"),
                             (b"c.bin", b"application/octet-stream", b"CCCCC")]
) + b"--%s--\r\n" % BOUNDARY.encode()


def test_several_files_of_one_field_by_index(ld, tmp_path):
    variables = dict(VARIABLES, CONTENT_LENGTH=str(len(FILES_BODY)))
    assert ld.OnStartPage(letterdove.RequestContext(variables, FILES_BODY)) == 0
    assert ld.UploadStatus == 0
    assert ld.GetFileCount("docs") == 3 and ld.GetFileCount("none") == 0
    assert [ld.GetFileNameAt("DOCS", i) for i in range(4)] == ["a.txt", "b.png", "c.bin", ""]
    assert [ld.GetFileSizeAt("docs", i) for i in (0, 1, 2, 3, -1)] == [3, 1, 5, -1, -1]
    assert ld.GetContentTypeAt("docs", 1) == "image/png" and ld.GetContentTypeAt("docs", 9) == ""
    assert ld.AttachFileAt("docs", 2, str(tmp_path)) == 0
    assert ld.AttachFileAt("docs", 3, str(tmp_path)) == 4
    assert (tmp_path / "c.bin").read_bytes() == b"CCCCC"
    assert ld.ShowAttachments == "c.bin"
