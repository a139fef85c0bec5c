"""What receivers do with composed mail: every message of the reader table relayed by a private
Postfix into a Dovecot mailbox and fetched back over IMAP intact; the typical message scored
by SpamAssassin and by a local rspamd, each no higher than the same content composed by
Python's email. The scores and the rules that fired are written to spam-scores.txt in the
test run's temporary folder."""

import email.message
import email.policy
import email.utils
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import letterdove
import pytest

from support.free_port import port_property
from support.message_cases import CASES, PDF, by_tag, differences, send_case
from support.mime_readers import read_with_python
from support.running_servers import serve_rspamd


def test_every_message_survives_postfix_dovecot_and_imap(mailbox_server):
    tags = {case["name"]: send_case(case, mailbox_server.postfix.port, "bob@example.test")
            for case in CASES}

    fetched = mailbox_server.dovecot.wait_for(
        "bob", lambda messages: set(tags.values()) <= set(by_tag(messages)), timeout=60)
    stored = by_tag(fetched or [])
    failures = []
    for case in CASES:
        raw = stored.get(tags[case["name"]])
        if raw is None:
            failures.append("%s: not in the mailbox" % case["name"])
            continue
        found = differences(case, read_with_python(raw, list(case.get("headers", {}))),
                            "python email")
        if found:
            failures.append("%s: %s" % (case["name"], "; ".join(found)))
    assert not failures, "\n".join(failures) + "\n" + mailbox_server.postfix.log()[-3000:]


TYPICAL = dict(
    from_name="Web Shop", sender="shop@example.org", to_name="Ann Example",
    to="ann@example.net", subject="Your order 1234 has been shipped",
    text="Hello Ann,\r\n\r\nyour order 1234 has been shipped today. The invoice is attached.\r\n"
         "\r\nKind regards",
    signature="Web Shop, 1 Market Street, Springfield")


def typical_by_letterdove(mail_store, folder):
    (folder / "invoice-1234.pdf").write_bytes(PDF)
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(mail_store.port)
    ld.TimeOutSpan = 10
    ld.ForwardAttachment = 1
    assert ld.AttachFile("invoice-1234.pdf", str(folder)) == 0
    rc = ld.SendMail("127.0.0.1", TYPICAL["to"], TYPICAL["to_name"], TYPICAL["sender"],
                     TYPICAL["from_name"], TYPICAL["subject"], TYPICAL["text"],
                     TYPICAL["signature"], "")
    assert rc == 0, ld.ServerResponse
    mail = mail_store.wait_for(lambda m: ld.MessageID.encode() in m.raw)
    assert mail is not None
    return mail.raw


def typical_by_python():
    message = email.message.EmailMessage(policy=email.policy.SMTP)
    message["From"] = email.utils.formataddr((TYPICAL["from_name"], TYPICAL["sender"]))
    message["To"] = email.utils.formataddr((TYPICAL["to_name"], TYPICAL["to"]))
    message["Subject"] = TYPICAL["subject"]
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain="example.org")
    message.set_content(TYPICAL["text"].replace("\r\n", "\n") + "\n\n\n" + TYPICAL["signature"])
    message.add_attachment(PDF, maintype="application", subtype="pdf",
                           filename="invoice-1234.pdf")
    return message.as_bytes()


def spamassassin(raw):
    """(score, [rules that fired]) of `spamassassin -t -L`."""
    done = subprocess.run(["spamassassin", "-t", "-L"], input=raw, capture_output=True,
                          timeout=120)
    report = done.stdout.decode(errors="replace")
    status = re.search(r"X-Spam-Status: \w+, score=(-?[0-9.]+).*?tests=(.*?)\s+autolearn",
                       report, re.S)
    assert status, report[-2000:]
    return float(status.group(1)), re.sub(r"\s+", "", status.group(2)).split(",")


@pytest.fixture(scope="module")
def rspamd():
    yield from serve_rspamd()


def test_typical_message_scores_low_with_spamassassin_and_rspamd(mail_store, rspamd,
                                                                 tmp_path_factory):
    if shutil.which("spamassassin") is None:
        pytest.skip("spamassassin is not installed")
    folder = Path(tempfile.mkdtemp(prefix="letterdove-typical-"))
    try:
        ours = typical_by_letterdove(mail_store, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    theirs = typical_by_python()
    sa_score, sa_rules = spamassassin(ours)
    sa_python, sa_python_rules = spamassassin(theirs)
    rs_ours, rs_ours_rules = rspamd.symbols(ours)
    rs_python, rs_python_rules = rspamd.symbols(theirs)
    report = "\n".join([
        "SpamAssassin -t -L, Letterdove: %.1f  %s" % (sa_score, ", ".join(sa_rules)),
        "SpamAssassin -t -L, Python email: %.1f  %s" % (sa_python, ", ".join(sa_python_rules)),
        "rspamd, Letterdove: %.2f  %s" % (rs_ours, ", ".join(
            "%s(%.2f)" % item for item in sorted(rs_ours_rules.items()))),
        "rspamd, Python email: %.2f  %s" % (rs_python, ", ".join(
            "%s(%.2f)" % item for item in sorted(rs_python_rules.items()))),
    ])
    (tmp_path_factory.getbasetemp() / "spam-scores.txt").write_text(report + "\n")
    print(report)
    # XPRIO (an X-Priority line at normal priority) used to cost a point more than Python's.
    assert sa_score <= sa_python and sa_score < 2.0, report
    assert rs_ours <= rs_python, report
