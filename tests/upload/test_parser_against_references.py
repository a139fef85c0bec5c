"""The upload parser against two readers of multipart bodies on generated forms: python-multipart
on CR LF bodies and Python's email package on bare-LF bodies. Each form holds `--BOUNDARY` within
lines of its values and files, a preamble, and now and then a part with two Content-Disposition
lines. On every body the reference reads, the parts and their bytes must agree; a part with two
Content-Disposition lines must be dropped (the readers disagree on which line names it).
"""

import email
import email.policy
import random

import pytest

import letterdove

BOUNDARY = "b0UND-ary"
DELIMITER = "--" + BOUNDARY
FORMS = 400


def noise(rng, size):
    """Bytes of data: letters, line ends, and the delimiter within a line."""
    pieces = []
    while sum(map(len, pieces)) < size:
        choice = rng.random()
        if choice < 0.15:
            pieces.append(rng.choice(["x", "ab ", "\t", ": "]) + DELIMITER +
                          rng.choice(["", "--", "\r\n", "x\r\n", " tail"]))
        elif choice < 0.3:
            pieces.append(rng.choice(["\r\n", "\n", "\r"]))
        else:
            pieces.append("".join(rng.choice("abcXYZ019-=;\"") for _ in range(rng.randint(1, 12))))
    text = "".join(pieces)
    # A line must not begin with the delimiter: that would be a real one.
    while "\n" + DELIMITER in text or text.startswith(DELIMITER):
        text = text.replace("\n" + DELIMITER, "\nz" + DELIMITER)
        if text.startswith(DELIMITER):
            text = "z" + text
    return text.encode()


def generate(rng, line_end):
    """A form body and the parts it holds: (name, file name or None, bytes, taken)."""
    parts = []
    preamble = noise(rng, rng.randint(0, 40)) + line_end.encode() if rng.random() < 0.6 else b""
    body = preamble
    for index in range(rng.randint(1, 6)):
        name = "p%d" % index
        data = noise(rng, rng.randint(0, 200))
        if line_end == "\n":
            data = data.replace(b"\r", b"")
        file_name = "f%d.bin" % index if rng.random() < 0.5 else None
        if not file_name and not data:
            data = b"v"  # an empty field cannot be told from a missing one through the queries
        disposition = 'Content-Disposition: form-data; name="%s"' % name
        if file_name:
            disposition += '; filename="%s"' % file_name
        headers = [disposition]
        twice = rng.random() < 0.15
        if twice:
            headers.append('Content-Disposition: form-data; name="other%d"' % index)
        if file_name:
            headers.append("Content-Type: application/octet-stream")
        body += (DELIMITER + line_end + line_end.join(headers) + line_end + line_end).encode()
        body += data + line_end.encode()
        parts.append((name, file_name, data, not twice))
    body += (DELIMITER + "--" + line_end).encode()
    return body, parts


def python_multipart_parts(body):
    import multipart.multipart as mp
    parts = []
    state = {}

    def on_part_begin():
        state.update(headers=[], field=b"", value=b"", data=b"")

    def on_header_field(data, start, end):
        state["field"] += data[start:end]

    def on_header_value(data, start, end):
        state["value"] += data[start:end]

    def on_header_end():
        state["headers"].append((state["field"], state["value"]))
        state["field"], state["value"] = b"", b""

    def on_part_data(data, start, end):
        state["data"] += data[start:end]

    def on_part_end():
        parts.append((state["headers"], state["data"]))

    parser = mp.MultipartParser(BOUNDARY.encode(), {
        "on_part_begin": on_part_begin, "on_header_field": on_header_field,
        "on_header_value": on_header_value, "on_header_end": on_header_end,
        "on_part_data": on_part_data, "on_part_end": on_part_end})
    try:
        parser.write(body)
        parser.finalize()
    except mp.MultipartParseError:
        return None  # it reads no preamble

    read = []
    for headers, data in parts:
        dispositions = [v for f, v in headers if f.lower() == b"content-disposition"]
        _, options = mp.parse_options_header(dispositions[-1])
        read.append((options[b"name"].decode(), len(dispositions), data))
    return read


def email_parts(body):
    message = email.message_from_bytes(
        b"Content-Type: multipart/form-data; boundary=" + BOUNDARY.encode() + b"\n\n" + body,
        policy=email.policy.compat32)
    if not message.is_multipart() or message.defects:
        return None
    read = []
    for part in message.get_payload():
        dispositions = part.get_all("Content-Disposition") or []
        data = part.get_payload(decode=False)
        data = data.encode("latin-1") if isinstance(data, str) else data
        read.append((part.get_param("name", header="content-disposition"), len(dispositions),
                     data))
    return read


def letterdove_reads(body, parts, folder):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ctype = "multipart/form-data; boundary=" + BOUNDARY
    assert ld.OnStartPage(letterdove.RequestContext(
        {"REQUEST_METHOD": "POST", "CONTENT_TYPE": ctype}, body)) == 0
    got = {}
    for name, file_name, data, _ in parts:
        for asked in (name, "other" + name[1:]):
            if ld.GetFileName(asked) and ld.GetFileSize(asked) == 0:
                got[asked] = b""  # nothing to save
            elif ld.GetFileName(asked):
                target = folder / asked
                target.mkdir(parents=True)
                assert ld.AttachFile(asked, str(target)) == 0
                got[asked] = (target / ld.GetFileName(asked)).read_bytes()
            elif ld.GetFileSize(asked) != -1 or ld.GetValue(asked):
                got[asked] = ld.GetValue(asked).encode("utf-8", "surrogateescape")
    ld.OnEndPage()
    return got


@pytest.mark.parametrize("line_end,reference", [("\r\n", "python-multipart"), ("\n", "email")])
def test_parts_agree_with_the_reference(tmp_path, monkeypatch, line_end, reference):
    if reference == "python-multipart":
        pytest.importorskip("multipart.multipart")
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    rng = random.Random(2046 + len(line_end))
    compared = dropped = refused = 0
    for form in range(FORMS):
        body, parts = generate(rng, line_end)
        read = python_multipart_parts(body) if reference == "python-multipart" else email_parts(body)
        if read is None:
            refused += 1  # the reference does not accept the body
            continue
        # The reference reads the form as generated (the part's bytes; the name where it has
        # one Content-Disposition line).
        assert [r[2] for r in read] == [p[2] for p in parts], form
        assert [r[0] for r in read if r[1] == 1] == [p[0] for p in parts if p[3]], form
        got = letterdove_reads(body, parts, tmp_path / str(form))
        want = {name: data for (name, count, data) in read if count == 1}
        assert got == want, (form, body, {k: (v, want.get(k)) for k, v in got.items() if want.get(k) != v})
        compared += 1
        dropped += sum(1 for r in read if r[1] > 1)
    print("%s: %d forms agree, %d refused by the reference, %d parts with two "
          "Content-Disposition lines dropped" % (reference, compared, refused, dropped))
    assert compared >= FORMS // 3
