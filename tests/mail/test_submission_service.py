"""SendMail through a private Postfix submission service (TLS required, AUTH only inside TLS,
SASL through a private Dovecot), on its STARTTLS port and its implicit-TLS port; the message is
fetched back over IMAP and compared byte for byte with what the same instance hands a plain
server that keeps the bytes as received."""

import re
import time
import uuid

import pytest

from support.composed_mail import BOUNDARY_PATTERN
from support.free_port import port_property
from support.running_servers import started
from support.test_certificates import TestCertificates, openssl_missing
from support.test_credentials import TEST_PASSWORD, TEST_USER

RECIPIENT = "bob@example.test"
SENDER = "sender@letterdove.test"
ATTACHMENT = bytes(range(256)) * 300 + b"tail"


@pytest.fixture(scope="module")
def submission(tmp_path_factory):
    from support.mailbox_server import mailbox_server_missing
    from support.submission_server import SubmissionServer

    reason = mailbox_server_missing() or openssl_missing()
    if reason:
        pytest.skip(reason)
    certificates = TestCertificates(tmp_path_factory.mktemp("submission-certificates"))
    server = started(SubmissionServer(
        certificates.cert("localhost"), certificates.key("localhost"),
        users={TEST_USER.split("@")[0]: TEST_PASSWORD, "bob": "secret"}))
    server.certificates = certificates
    yield server
    server.stop()


def sender(letterdove, port, certificates, attachment_folder, **properties):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(port)
    ld.TimeOutSpan = 10
    ld.TlsCAFile = str(certificates.ca)
    ld.ForwardAttachment = 1
    assert ld.AttachFile("data.bin", str(attachment_folder)) == 0
    for name, value in properties.items():
        setattr(ld, name, value)
    return ld


def without_trace_and_stamp(raw):
    """The message without the lines the servers add in front (Return-Path, Delivered-To,
    Received, folded ones included) and with Date, Message-ID and the boundaries blanked: those
    differ between two sends of the same message."""
    lines = raw.split(b"\r\n")
    while lines and (re.match(rb"(Return-Path|Delivered-To|Received):", lines[0]) or
                     lines[0][:1] in (b" ", b"\t")):
        lines.pop(0)
    stamped = b"\r\n".join(re.sub(rb"^(Date|Message-ID):.*", rb"\1:", line) for line in lines)
    return BOUNDARY_PATTERN.sub(b"=_boundary", stamped)


@pytest.mark.parametrize("security", [1, 2], ids=["starttls-port", "implicit-tls-port"])
def test_the_message_arrives_through_the_submission_service(
        letterdove, submission, mail_store, tmp_path, security):
    (tmp_path / "data.bin").write_bytes(ATTACHMENT)
    subject = "Submission %d %s" % (security, uuid.uuid4().hex)
    port = submission.starttls_port if security == 1 else submission.implicit_port
    ld = sender(letterdove, port, submission.certificates, tmp_path, Security=security,
                UserName=TEST_USER, Password=TEST_PASSWORD)
    arguments = ("127.0.0.1", RECIPIENT, "Bob", SENDER, "Sender", subject, "Text\r\n.dot\r\n",
                 "Sig", "Notice")
    rc = ld.SendMail(*arguments)
    assert rc == 0, (ld.ServerResponse, ld.TlsStatus, submission.logs()[-2000:])
    assert ld.TlsStatus.startswith("TLSv1.3 ") and ld.TlsStatus.endswith("verified 127.0.0.1")

    # The same instance, the same message, to a store that keeps the bytes as received.
    ld.Security = 0
    ld.UserName = ""
    ld.Port = port_property(mail_store.port)
    assert ld.SendMail(*arguments) == 0
    reference = mail_store.wait_for(lambda m: m.subject == subject)
    fetched = [m for m in submission.dovecot.wait_for_messages("bob", 1)
               if subject.encode() in m]
    assert len(fetched) == 1, submission.logs()[-2000:]
    assert without_trace_and_stamp(fetched[0]) == without_trace_and_stamp(reference.raw)
    assert TEST_PASSWORD not in submission.logs()


def disconnect_lines(server, before):
    """Postfix's "disconnect from" lines logged after the first `before` characters: each
    counts the commands of one session (mail=, rset=, quit=)."""
    return re.findall(r"disconnect from \S+ (.*)", server.postfix.log()[before:])


def delivered_once(server, subjects):
    wanted = [subject.encode() for subject in subjects]

    def every_one_once(messages):
        return all(sum(subject in m for m in messages) == 1 for subject in wanted)
    return server.dovecot.wait_for("bob", every_one_once) is not None


def test_kept_connection_carries_every_message_on_one_session(
        letterdove, submission, tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    (tmp_path / "data.bin").write_bytes(ATTACHMENT)
    ld = sender(letterdove, submission.starttls_port, submission.certificates, tmp_path,
                Security=1, UserName=TEST_USER, Password=TEST_PASSWORD, KeepConnection=1,
                GenerateLog=2)
    before = len(submission.postfix.log())
    subjects = ["Kept %d %s" % (i, uuid.uuid4().hex) for i in range(20)]
    for subject in subjects:
        assert ld.SendMail("127.0.0.1", RECIPIENT, "", SENDER, "", subject, "Text", "", "") == 0, \
            (ld.ServerResponse, ld.TlsStatus)
    log = (tmp_path / "ZentrovaleMail.Log").read_bytes()
    # The last message went on from RSET, without a new greeting, TLS or AUTH.
    assert b"Using the connection kept open" in log and b"Sending RSET" in log
    assert b"EHLO" not in log and b"AUTH" not in log
    assert ld.CloseConnection() == 0
    assert ld.CloseConnection() == 0  # nothing kept any more
    assert delivered_once(submission, subjects), submission.logs()[-3000:]
    # One session: Postfix counts its commands when it ends.
    for _ in range(50):
        sessions = disconnect_lines(submission, before)
        if sessions:
            break
        time.sleep(0.1)
    assert len(sessions) == 1, sessions
    assert "mail=20 rcpt=20 data=20 rset=19 quit=1" in sessions[0], sessions


@pytest.mark.parametrize("ending", ["OnEndPage", "release", "another port"])
def test_a_kept_connection_ends_with_quit(letterdove, submission, tmp_path, mail_store, ending):
    (tmp_path / "data.bin").write_bytes(b"x")
    ld = sender(letterdove, submission.starttls_port, submission.certificates, tmp_path,
                Security=1, UserName=TEST_USER, Password=TEST_PASSWORD, KeepConnection=1)
    before = len(submission.postfix.log())
    subjects = ["Ends %s %d %s" % (ending, i, uuid.uuid4().hex) for i in range(2)]
    for subject in subjects:
        assert ld.SendMail("127.0.0.1", RECIPIENT, "", SENDER, "", subject, "Text", "", "") == 0
    if ending == "OnEndPage":
        ld.OnEndPage()
    elif ending == "release":
        del ld
    else:
        ld.Security = 0
        ld.UserName = ""
        ld.Port = port_property(mail_store.port)
        assert ld.SendMail("127.0.0.1", RECIPIENT, "", SENDER, "", "elsewhere", "Text", "",
                           "") == 0
    for _ in range(50):
        sessions = disconnect_lines(submission, before)
        if sessions:
            break
        time.sleep(0.1)
    assert len(sessions) == 1 and "mail=2 rcpt=2 data=2 rset=1 quit=1" in sessions[0], sessions
    assert delivered_once(submission, subjects)


def test_new_connections_resume_the_tls_session(letterdove, submission, tmp_path):
    (tmp_path / "data.bin").write_bytes(b"x")
    ld = sender(letterdove, submission.starttls_port, submission.certificates, tmp_path,
                Security=1, UserName=TEST_USER, Password=TEST_PASSWORD)
    statuses = []
    for i in range(5):
        assert ld.SendMail("127.0.0.1", RECIPIENT, "", SENDER, "", "Resumed %d" % i, "Text", "",
                           "") == 0, ld.TlsStatus
        statuses.append(ld.TlsStatus)
    # The first may itself resume a session an earlier test left. Postfix issues one ticket
    # after a full handshake, none on a resumed connection, and takes each ticket once: every
    # other connection resumes.
    resumed = [status.endswith(", resumed") for status in statuses]
    assert (resumed[1] or resumed[2]) and sum(resumed) >= 2, statuses
    assert all("verified 127.0.0.1" in status for status in statuses), statuses


def test_a_replaced_file_of_authorities_is_read_again(letterdove, submission, tmp_path):
    """Sessions and the parsed store are kept per process, but a changed TlsCAFile is read
    again: an authority taken out of it is no longer trusted, not even to resume."""
    (tmp_path / "data.bin").write_bytes(b"x")
    authorities = tmp_path / "authorities.pem"
    authorities.write_bytes(submission.certificates.ca.read_bytes())
    stranger = TestCertificates(tmp_path / "other-authority")
    ld = sender(letterdove, submission.starttls_port, submission.certificates, tmp_path,
                Security=1, UserName=TEST_USER, Password=TEST_PASSWORD,
                TlsCAFile=str(authorities))
    results = []
    for content in (submission.certificates.ca, submission.certificates.ca, stranger.ca,
                    submission.certificates.ca):
        authorities.write_bytes(content.read_bytes())
        results.append(ld.SendMail("127.0.0.1", RECIPIENT, "", SENDER, "", "Reloaded", "Text",
                                   "", ""))
    assert results == [0, 0, 16, 0], ld.TlsStatus


CASES = [
    # id, port ("starttls" or "implicit"), properties, result, ServerResponse begins with
    ("plain-dialogue-refused", "starttls", dict(), 5, "530 5.7.0"),
    ("plain-dialogue-on-the-tls-port", "implicit", dict(), 3, ""),
    ("login-forced", "starttls",
     dict(Security=1, UserName=TEST_USER, Password=TEST_PASSWORD, AuthMethod="LOGIN"), 0, "250"),
    ("no-credentials-every-recipient-refused", "starttls", dict(Security=1), 6, "554 5.7.1"),
    # Last: Dovecot delays every later login from the same address after a failed one.
    ("wrong-password", "starttls",
     dict(Security=1, UserName=TEST_USER, Password="wrong-" + TEST_PASSWORD), 17, "535 5.7.8"),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_submission_service_cases(letterdove, submission, tmp_path, monkeypatch, case):
    name, which, properties, want, response = case
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    (tmp_path / "data.bin").write_bytes(b"x")
    port = submission.starttls_port if which == "starttls" else submission.implicit_port
    ld = sender(letterdove, port, submission.certificates, tmp_path, **properties)
    ld.TimeOutSpan = 3
    ld.GenerateLog = 2
    rc = ld.SendMail("127.0.0.1", RECIPIENT, "", SENDER, "", name, "Text", "", "")
    assert rc == want, (ld.ServerResponse, ld.TlsStatus)
    assert ld.ServerResponse.startswith(response), ld.ServerResponse


@pytest.mark.parametrize("sender_address,a_label", [
    ("ann@b\u00fccher.example", b"ann@xn--bcher-kva.example"),
    ("ann@\u4f8b\u3048.\u30c6\u30b9\u30c8", b"ann@xn--r8jz45g.xn--zckzah"),
    ("ann@b\u00fccher\uff0eexample", b"ann@xn--bcher-kva.example"),  # FULLWIDTH FULL STOP
], ids=["bücher", "japanese", "fullwidth-dot"])
def test_an_international_sender_domain_goes_as_its_a_labels(letterdove, submission, tmp_path,
                                                             sender_address, a_label):
    (tmp_path / "data.bin").write_bytes(b"x")
    subject = "IDN " + uuid.uuid4().hex
    ld = sender(letterdove, submission.starttls_port, submission.certificates, tmp_path,
                Security=1, UserName=TEST_USER, Password=TEST_PASSWORD)
    rc = ld.SendMail("127.0.0.1", RECIPIENT, "Bob", sender_address, "Ann", subject, "Text", "",
                     "")
    assert rc == 0, (ld.ServerResponse, ld.TlsStatus)
    mine = lambda messages: [m for m in messages if subject.encode() in m]  # noqa: E731
    fetched = mine(submission.dovecot.wait_for("bob", mine) or [])
    assert len(fetched) == 1, submission.logs()[-2000:]
    assert b"Return-Path: <" + a_label + b">" in fetched[0], fetched[0][:400]
