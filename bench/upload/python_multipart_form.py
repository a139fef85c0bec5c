"""python-multipart (Debian's python3-multipart) as a peer of the plain-form benchmark: parses an
application/x-www-form-urlencoded body from standard input and keeps each field's first value.
Version 0.0.5 hands a field's bytes over still escaped: they are decoded here ("+" a blank, then
the %XX escapes), as a page must before it can use them.
Usage: python_multipart_form.py COUNT ; prints JSON: the parse's seconds and the bytes of the
values of p0 .. pCOUNT-1."""
import json
import sys
import time

from urllib.parse import unquote_to_bytes

from multipart.multipart import create_form_parser

CHUNK = 1 << 16


def main():
    count = int(sys.argv[1])
    started = time.perf_counter()
    fields = {}

    def on_field(field):
        if field.field_name not in fields:
            fields[field.field_name] = unquote_to_bytes((field.value or b"").replace(b"+", b" "))

    parser = create_form_parser({"Content-Type": "application/x-www-form-urlencoded"}, on_field,
                                None)
    stdin = sys.stdin.buffer
    while True:
        chunk = stdin.read(CHUNK)
        if not chunk:
            break
        parser.write(chunk)
    parser.finalize()
    value_bytes = sum(len(fields.get(b"p%d" % i, b"")) for i in range(count))
    print(json.dumps({"parse_s": time.perf_counter() - started, "value_bytes": value_bytes}))


if __name__ == "__main__":
    main()
