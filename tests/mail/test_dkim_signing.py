"""DKIM signatures made by SendMail, checked by three independent verifiers: dkimpy (asking a
private NSD for the key records), `opendkim -t` and rspamd's dkim module (asking the same NSD).
Every message of the reader table, signed with RSA 2048, with Ed25519 and with both, verifies
as it was received and after Postfix -> Dovecot -> IMAP. The verdicts go to dkim-table.txt in
the test run's temporary folder."""

import re
import socket
import subprocess

import letterdove
import pytest

from support.dkim_keys import (DOMAIN, DnsZone, dkim_missing, dkimpy_results, make_keys,
                               opendkim_results)
from support.free_port import port_property
from support.message_cases import CASES, by_tag, differences, send_case
from support.mime_readers import read_with_python
from support.running_servers import serve_rspamd

KEY_SETS = {"RSA 2048": ["rsa"], "Ed25519": ["ed"], "both": ["rsa", "ed"]}


@pytest.fixture(scope="module")
def dkim(tmp_path_factory):
    reason = dkim_missing()
    if reason:
        pytest.skip(reason)
    folder = tmp_path_factory.mktemp("dkim")
    keys = make_keys(folder)
    zone = DnsZone({selector: record for selector, (_, record) in keys.items()})
    try:
        zone.start()
    except RuntimeError as error:
        pytest.fail(str(error))
    yield keys, zone, folder
    zone.stop()


@pytest.fixture(scope="module")
def rspamd_dkim(dkim):
    yield from serve_rspamd(dkim_nameserver="127.0.0.1:%d" % dkim[1].port)


def signing(keys, selectors):
    return {"DkimDomain": DOMAIN, "DkimSelector": ", ".join(selectors),
            "DkimKeyFile": ",".join(str(keys[selector][0]) for selector in selectors)}


def signature_fields(raw):
    """The DKIM-Signature fields at the top of `raw`, each with its continuation lines."""
    return re.findall(rb"^DKIM-Signature:.*?\r\n(?:[ \t].*?\r\n)*", raw, re.S | re.M)


def verdict_failures(raw, selectors, dkim, rspamd):
    """What each verifier finds wrong with the signatures of `raw` (empty: all verified)."""
    keys, zone, folder = dkim
    fields = signature_fields(raw)
    failures = []
    from_line = re.search(rb"^From:", raw, re.M)
    if len(fields) != len(selectors) or not from_line or \
            any(raw.find(field) > from_line.start() for field in fields):
        failures.append("%d signature fields before From, want %d" % (len(fields), len(selectors)))
    got = dkimpy_results(raw, zone)
    if got != [True] * len(selectors):
        failures.append("dkimpy: %r" % got)
    records = {selector: record for selector, (_, record) in keys.items()}
    for field, selector in zip(fields, selectors):
        # opendkim reports the first signature: each is checked with the other left out.
        alone = raw
        for other in fields:
            if other != field:
                alone = alone.replace(other, b"", 1)
        code, report = opendkim_results(alone, records, folder)
        if code != 0 or "s=%s, d=%s" % (selector, DOMAIN) not in report or \
                "succeeded" not in report:
            failures.append("opendkim s=%s: %s" % (selector, report.strip()))
    _, rules, options = rspamd.scan(raw)
    allowed = options.get("R_DKIM_ALLOW", [])
    for selector in selectors:
        if "%s:s=%s" % (DOMAIN, selector) not in allowed:
            failures.append("rspamd s=%s: %r" % (selector, {k: v for k, v in options.items()
                                                              if "DKIM" in k}))
    return failures


def write_table(tmp_path_factory, name, rows):
    width = max(len(row[0]) for row in rows)
    table = "\n".join("%-*s  %-9s  %s" % (width, *row) for row in rows)
    with open(tmp_path_factory.getbasetemp() / "dkim-table.txt", "a") as out:
        out.write("%s\n%s\n\n" % (name, table))
    print(table)


def test_every_case_verifies_as_sent(mail_store, dkim, rspamd_dkim, tmp_path_factory):
    keys = dkim[0]
    rows, failures = [], []
    for case in CASES:
        for key_set, selectors in KEY_SETS.items():
            tag = send_case(case, mail_store.port, properties=signing(keys, selectors)).encode()
            mail = mail_store.wait_for(lambda m: tag in m.raw)
            assert mail is not None, case["name"]
            found = verdict_failures(mail.raw, selectors, dkim, rspamd_dkim)
            # Signing changes nothing of what a reader sees.
            found += differences(case, read_with_python(mail.raw, list(case.get("headers", {}))),
                                 "python email")
            rows.append((case["name"], key_set, "; ".join(found) or "verified"))
            if found:
                failures.append("%s / %s: %s" % (case["name"], key_set, "; ".join(found)))
    write_table(tmp_path_factory, "as sent", rows)
    assert not failures, "\n".join(failures)
    # The verifiers can tell: a changed body fails at each of them, and so does a changed
    # signed header.
    for changed in (mail.raw.replace(b"\r\n\r\nThis is a multi-part", b"\r\n\r\nThis was a multi-part"),
                    mail.raw.replace(b"\r\nMessage-ID: <", b"\r\nMessage-ID: <x")):
        assert changed != mail.raw
        found = verdict_failures(changed, KEY_SETS["both"], dkim, rspamd_dkim)
        assert len(found) == 5, found  # dkimpy, opendkim twice, rspamd twice


def test_every_case_verifies_after_postfix_dovecot_and_imap(mailbox_server, dkim, rspamd_dkim,
                                                           tmp_path_factory):
    keys = dkim[0]
    sent = {}
    for case in CASES:
        for key_set, selectors in KEY_SETS.items():
            tag = send_case(case, mailbox_server.postfix.port, "bob@example.test",
                            properties=signing(keys, selectors))
            sent[tag] = (case["name"], key_set, selectors)

    fetched = mailbox_server.dovecot.wait_for(
        "bob", lambda messages: set(sent) <= set(by_tag(messages)), timeout=90)
    stored = by_tag(fetched or [])
    rows, failures = [], []
    for tag, (name, key_set, selectors) in sent.items():
        raw = stored.get(tag)
        found = ["not in the mailbox"] if raw is None else \
            verdict_failures(raw, selectors, dkim, rspamd_dkim)
        rows.append((name, key_set, "; ".join(found) or "verified"))
        if found:
            failures.append("%s / %s: %s" % (name, key_set, "; ".join(found)))
    write_table(tmp_path_factory, "after Postfix -> Dovecot -> IMAP", rows)
    assert not failures, "\n".join(failures)


def test_simple_signatures_survive_a_relay_that_strips_trailing_blanks(mail_store, dkim):
    """No line of a composed message ends in a blank, so a signature with the strictest
    canonicalization (simple/simple, made here by dkimpy) survives a relay that strips them."""
    import dkim as dkimpy
    keys, zone, _ = dkim
    private = keys["rsa"][0].read_bytes()
    failures = []
    for case in CASES:
        tag = send_case(case, mail_store.port).encode()
        mail = mail_store.wait_for(lambda m: tag in m.raw)
        assert mail is not None, case["name"]
        signed = dkimpy.sign(mail.raw, b"rsa", DOMAIN.encode(), private,
                             canonicalize=(b"simple", b"simple")) + mail.raw
        relayed = re.sub(rb"[ \t]+\r\n", b"\r\n", signed)
        blank_ends = [line for line in mail.raw.split(b"\r\n") if line.rstrip(b" \t") != line]
        if blank_ends or not dkimpy.verify(relayed, dnsfunc=zone.dnsfunc):
            failures.append("%s: lines ending in a blank %r" % (case["name"], blank_ends[:3]))
    assert not failures, "\n".join(failures)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def test_an_unusable_key_answers_20_before_any_connection(dkim, tmp_path):
    keys = dkim[0]
    rsa, ed = str(keys["rsa"][0]), str(keys["ed"][0])
    files = {}
    (tmp_path / "empty.pem").write_bytes(b"")
    (tmp_path / "garbage.pem").write_bytes(b"-----BEGIN PRIVATE KEY-----\nnot base64\n"
                                           b"-----END PRIVATE KEY-----\n")
    (tmp_path / "huge.pem").write_bytes(b"#" * (70 * 1024) + keys["rsa"][0].read_bytes())
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512",
            "-out", str(tmp_path / "short.pem"))
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-out", str(tmp_path / "ec.pem"))
    openssl("genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:secret-phrase",
            "-out", str(tmp_path / "encrypted.pem"))
    openssl("pkey", "-in", rsa, "-pubout", "-out", str(tmp_path / "public.pem"))
    for name in ("empty", "garbage", "huge", "short", "ec", "encrypted", "public"):
        files[name] = str(tmp_path / ("%s.pem" % name))
    cases = [
        ("missing file", DOMAIN, "rsa", str(tmp_path / "missing.pem")),
        ("a folder", DOMAIN, "rsa", str(tmp_path)),
        ("empty file", DOMAIN, "rsa", files["empty"]),
        ("not a key", DOMAIN, "rsa", files["garbage"]),
        ("larger than any key", DOMAIN, "rsa", files["huge"]),
        ("RSA of 512 bits", DOMAIN, "rsa", files["short"]),
        ("an EC key", DOMAIN, "rsa", files["ec"]),
        ("encrypted, no pass phrase asked", DOMAIN, "ed", files["encrypted"]),
        ("a public key", DOMAIN, "rsa", files["public"]),
        ("two files, one selector", DOMAIN, "rsa", rsa + "," + ed),
        ("one selector more than files", DOMAIN, "rsa,ed", rsa),
        ("the second of two unusable", DOMAIN, "rsa,ed", rsa + "," + files["ec"]),
        ("a tag in the selector", DOMAIN, "rsa; bh=x", rsa),
        ("a blank in the domain", "example test", "rsa", rsa),
        ("a line break in the domain", DOMAIN + "\r\nBcc: x@example.org", "rsa", rsa),
    ]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    try:
        wrong = []
        for name, domain, selector, key_file in cases:
            ld = letterdove.CreateObject("Zentrovale.Letterdove")
            ld.Port = port_property(port)
            ld.TimeOutSpan = 2
            ld.DkimDomain, ld.DkimSelector, ld.DkimKeyFile = domain, selector, key_file
            rc = ld.SendMail("127.0.0.1", "ann@example.test", "", "shop@example.test", "", "s",
                             "text", "", "")
            if rc != 20:
                wrong.append("%s: %d" % (name, rc))
        try:
            listener.accept()
            wrong.append("a connection was made")
        except BlockingIOError:
            pass
        assert not wrong, wrong
        assert letterdove.describe("SendMail", 20).startswith("no DKIM signature")
    finally:
        listener.close()


def test_a_message_handed_off_to_a_file_is_signed_too(dkim, tmp_path):
    keys, zone, _ = dkim
    outbox = tmp_path / "outbox"
    outbox.mkdir(mode=0o700)
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Transport = "file:%s" % outbox
    for name, value in signing(keys, KEY_SETS["both"]).items():
        setattr(ld, name, value)
    rc = ld.SendMail("", "ann@example.test", "Ann", "shop@example.test", "Shop", "Filed",
                     "Signed into a file.", "", "")
    assert rc == 0, ld.ServerResponse
    [written] = list(outbox.iterdir())
    assert dkimpy_results(written.read_bytes(), zone) == [True, True]
