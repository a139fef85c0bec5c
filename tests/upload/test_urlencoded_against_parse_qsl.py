"""Plain forms read by the component against Python's own urllib.parse.parse_qsl, on random
bodies made of the characters that matter (separators, "+", "%", hex digits, blanks, bytes above
127, NUL): every name's GetValue and GetQueryValue answer what parse_qsl's first pair of that
name holds. Latin-1 lets parse_qsl see every byte as itself."""
import random
from urllib.parse import parse_qsl

import letterdove

ALPHABET = [b"&", b"=", b"+", b"%", b"%", b"2", b"B", b"f", b"0", b"a", b"Z", b" ", b"\t",
            b"\xc3", b"\xa9", b"\xff", b"%00", b"%C3%A9", b"%2", b"%%", b"name", b"x"]
WHITE_SPACE = b" \t\r\n\v\f"


def key(name):
    return name.strip(WHITE_SPACE).upper()


def first_values(body):
    first = {}
    for name, value in parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                 encoding="latin-1"):
        name, value = name.encode("latin-1"), value.encode("latin-1")
        first.setdefault(key(name), (name, value.split(b"\0")[0]))
    return first


def as_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def test_random_bodies_read_as_parse_qsl_reads_them(tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    rng = random.Random(1616)
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.MaxParts = 0
    for round in range(1500):
        body = b"".join(rng.choice(ALPHABET) for _ in range(rng.randrange(1, 60)))
        context = letterdove.RequestContext(
            {"REQUEST_METHOD": "POST", "CONTENT_TYPE": "application/x-www-form-urlencoded",
             "QUERY_STRING": body}, body)
        assert ld.OnStartPage(context) == 0
        for name, value in first_values(body).values():
            assert as_bytes(ld.GetValue(name)) == value, (body, name)
            assert as_bytes(ld.GetQueryValue(name)) == value, (body, name)
        ld.OnEndPage()
