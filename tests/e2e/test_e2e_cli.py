"""letterdove send mails files to the mail store, prints ServerResponse and exits with
SendMail's result code."""

import json
import os
import pty
import re
import socket
import subprocess
import time
import uuid

from support.free_port import free_port


def _send(build_dir, *arguments):
    return subprocess.run([str(build_dir / "examples" / "letterdove"), "send", *arguments],
                          capture_output=True, timeout=60)


def test_send_attaches_the_files_and_exits_0(build_dir, mail_store, tmp_path):
    report = tmp_path / "report.bin"
    report.write_bytes(bytes(range(256)) * 40)
    notes = tmp_path / "notes.csv"
    notes.write_bytes(b"day,count\r\nmonday,3\r\n")
    sent = _send(build_dir, "--host", "127.0.0.1", "--port", str(mail_store.port),
                 "--from", "cron@example.test", "--to", "ops@example.test",
                 "--cc", "archive@example.test", "--subject", "nightly report",
                 "--text", "Both files attached.", "--header", "X-Job: nightly",
                 str(report), str(notes))
    assert sent.returncode == 0, sent.stderr
    assert sent.stdout.startswith(b"250"), sent.stdout

    mail = mail_store.wait_for(lambda mail: mail.subject == "nightly report")
    assert mail is not None
    assert mail.rcpt_tos == ["ops@example.test", "archive@example.test"]
    assert mail.message["X-Job"] == "nightly"
    attached = {part.get_filename(): part.get_payload(decode=True)
                for part in mail.message.walk() if part.get_filename()}
    assert attached == {"report.bin": report.read_bytes(), "notes.csv": notes.read_bytes()}


def test_send_exits_with_the_result_code_and_says_why(build_dir, tmp_path):
    refused, silent = free_port(), socket.create_server(("127.0.0.1", 0))
    silent_port = silent.getsockname()[1]
    cases = [
        # name, arguments, exit code, the LastError line, at most seconds
        ("no sender", ["--host", "127.0.0.1", "--to", "a@example.test"], 1,
         "FromAddress is empty", 2),
        ("missing attachment", ["--host", "127.0.0.1", "--from", "a@example.test", "--to",
                                "b@example.test", str(tmp_path / "absent.pdf")], 2,
         f"the attachment {tmp_path / 'absent.pdf'} is missing", 2),
        ("nothing listens", ["--host", "127.0.0.1", "--port", str(refused), "--timeout", "1",
                             "--from", "a@example.test", "--to", "b@example.test"], 3,
         f"connecting to 127.0.0.1:{refused}: connection refused (2 attempts in 2 s) — check "
         "RemoteHost and Port, and that the server runs", 4),
        ("unknown name", ["--host", "no-such-relay.invalid", "--from", "a@example.test",
                          "--to", "b@example.test"], 3,
         "connecting to no-such-relay.invalid:25: no such host (name not found) — check "
         "RemoteHost", 2),
        ("silent server", ["--host", "127.0.0.1", "--port", str(silent_port), "--timeout", "1",
                           "--from", "a@example.test", "--to", "b@example.test"], 3,
         f"127.0.0.1:{silent_port}: no greeting within 1 s (TimeOutSpan)", 3),
        ("bad command line", ["--priority", "9"], 64, None, 2),
        ("unknown transport", ["--transport", "uucp"], 64, None, 2),
        ("unknown notification", ["--dsn-notify", "SOMETIMES"], 64, None, 2),
        ("unknown return", ["--dsn-return", "BODY"], 64, None, 2),
        ("mail program fails", ["--transport", "sendmail", "--sendmail-path", "/bin/false",
                                "--from", "a@example.test", "--to", "b@example.test"], 21,
         re.compile(r"handing the mail to /bin/false: .+"), 5),
        ("option as recipient", ["--transport", "sendmail", "--sendmail-path", "/bin/true",
                                 "--from", "a@example.test", "--to", "-oQ/tmp@example.test"], 14,
         re.compile(r"handing the mail to /bin/true: an address is malformed.*"), 2),
    ]
    with silent:
        for name, arguments, want, last_error, seconds in cases:
            started = time.monotonic()
            run = _send(build_dir, *arguments)
            took = time.monotonic() - started
            assert run.returncode == want, f"{name}: got {run.returncode}, want {want}"
            if want == 64:
                continue
            lines = run.stderr.decode().splitlines()
            if name == "unknown name" and "could not be looked up" in run.stderr.decode():
                continue  # this machine's resolver cannot answer at all just now
            # The code in words, then why in a line of its own.
            assert lines[0].startswith(f"letterdove: SendMail answered {want}: "), (name, lines)
            assert len(lines[0]) > len(f"letterdove: SendMail answered {want}: ") + 5
            if isinstance(last_error, re.Pattern):
                assert last_error.fullmatch(lines[1][len("error: "):]), (name, lines)
            else:
                assert lines[1] == "error: " + last_error, (name, lines)
            assert took < seconds, (name, took)


def test_send_writes_to_an_outbox_and_records_the_event(build_dir, tmp_path):
    outbox = tmp_path / "outbox"
    outbox.mkdir()
    events = tmp_path / "events.jsonl"
    sent = _send(build_dir, "--transport", "file:%s" % outbox, "--event-log", str(events),
                 "--dsn-notify", "failure", "--from", "cron@example.test", "--to",
                 "ops@example.test", "--subject", "filed", "--text", "In the outbox.")
    assert sent.returncode == 0, sent.stderr
    filed = list(outbox.iterdir())
    assert len(filed) == 1 and filed[0].suffix == ".eml"
    assert sent.stdout.decode().strip() == str(filed[0])
    assert b"\r\nSubject: filed\r\n" in filed[0].read_bytes()
    record = json.loads(events.read_text())
    assert (record["event"], record["transport"], record["result"]) == ("send", "file", 0)
    assert "<%s>" % filed[0].stem == record["message_id"]


def test_help_answers_at_once_with_exit_0(build_dir):
    for arguments in (["--help"], ["send", "--help"]):
        run = subprocess.run([str(build_dir / "examples" / "letterdove"), *arguments],
                             capture_output=True, timeout=10)
        assert run.returncode == 0, arguments
        assert run.stdout.startswith(b"usage: letterdove send"), run.stdout


def test_send_batch_sends_each_line_over_one_connection(build_dir, mail_store, tmp_path):
    report = tmp_path / "report.bin"
    report.write_bytes(bytes(range(256)) * 8)
    tag = uuid.uuid4().hex
    lines = [
        {"to": "ops@example.test", "from": "cron@example.test", "subject": "batch 1 " + tag,
         "text": "With a file.", "files": [str(report)], "header": "X-Job: first"},
        {"to": "dev@example.test", "cc": "archive@example.test", "from": "cron@example.test",
         "subject": "batch 2 " + tag, "text": "caf\u00e9 \u2014 no file", "priority": 1},
        "{not json",
        {"to": "ops@example.test", "from": "cron@example.test", "subject": "refused " + tag,
         "host": "elsewhere.test"},
        {"to": "ops@example.test", "from": "cron@example.test", "subject": "batch 3 " + tag,
         "text": "Last.", "read-receipt": True},
        {"to": "a b@example.test", "from": "cron@example.test", "subject": "malformed " + tag},
    ]
    batch = tmp_path / "batch.jsonl"
    batch.write_text("\n".join(line if isinstance(line, str) else json.dumps(line)
                               for line in lines) + "\n\n", encoding="utf-8")
    run = subprocess.run([str(build_dir / "examples" / "letterdove"), "send-batch", "--host",
                          "127.0.0.1", "--port", str(mail_store.port), str(batch)],
                         capture_output=True, timeout=60)
    assert run.returncode == 1, run.stderr
    summary = run.stdout.decode()
    assert re.fullmatch(r"sent 3, failed 3, [0-9.e-]+ seconds\n", summary), summary
    said = run.stderr.decode()
    assert "line 3: " in said and "line 4: \"host\" is not taken from a batch line" in said
    assert "line 6: SendMail answered 14" in said, said
    assert "\r" not in said  # no progress line when standard error is no terminal

    mails = mail_store.wait_for_count(3, lambda mail: tag in (mail.subject or ""))
    by_subject = {mail.subject: mail for mail in mails}
    assert sorted(by_subject) == ["batch 1 " + tag, "batch 2 " + tag, "batch 3 " + tag]
    first, second, third = (by_subject["batch %d %s" % (n, tag)] for n in (1, 2, 3))
    # One connection carried them all.
    assert first.envelope["peer"] == second.envelope["peer"] == third.envelope["peer"]
    assert [part.get_payload(decode=True) for part in first.message.walk()
            if part.get_filename()] == [report.read_bytes()]
    assert first.message["X-Job"] == "first"
    # A line's files, headers and options are its own, not the next one's.
    assert not any(part.get_filename() for part in second.message.walk())
    assert second.message["X-Job"] is None and second.message["X-Priority"].startswith("1")
    assert second.rcpt_tos == ["dev@example.test", "archive@example.test"]
    texts = [part.get_payload(decode=True) for part in second.message.walk()
             if part.get_content_type() == "text/plain"]
    assert "caf\u00e9".encode() in texts[0], texts
    # The default priority again (a normal priority may go without its header line).
    assert (third.message["X-Priority"] or "3").startswith("3")
    assert third.message["Disposition-Notification-To"] is not None


def test_send_batch_refuses_a_bad_command_line(build_dir, tmp_path):
    for arguments in (["send-batch", "--host", "127.0.0.1"],
                      ["send-batch", "--host", "127.0.0.1", str(tmp_path / "absent.jsonl")]):
        run = subprocess.run([str(build_dir / "examples" / "letterdove"), *arguments],
                             capture_output=True, timeout=10)
        assert run.returncode == 64, (arguments, run.stderr)


def test_send_batch_shows_its_progress_on_a_terminal(build_dir, mail_store, tmp_path):
    batch = tmp_path / "batch.jsonl"
    batch.write_text("\n".join(json.dumps({"to": "ops@example.test", "from": "cron@example.test",
                                           "subject": "progress %d" % i}) for i in range(2)))
    leader, follower = pty.openpty()
    try:
        run = subprocess.run([str(build_dir / "examples" / "letterdove"), "send-batch",
                              "--host", "127.0.0.1", "--port", str(mail_store.port), str(batch)],
                             stdout=subprocess.PIPE, stderr=follower, timeout=60)
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(leader)
    assert run.returncode == 0
    assert b"\rsent 1, failed 0\rsent 2, failed 0" in shown, shown
    assert run.stdout.startswith(b"sent 2, failed 0, ")


def test_send_signs_with_dkim(build_dir, mail_store, tmp_path):
    from support.dkim_keys import dkim_missing, dkimpy_results, make_keys
    if dkim_missing():
        import pytest
        pytest.skip(dkim_missing())
    keys = make_keys(tmp_path)
    records = {("%s._domainkey.example.test." % s).encode(): r.encode()
               for s, (_, r) in keys.items()}

    class Records:  # dkimpy asks this instead of a DNS server
        @staticmethod
        def dnsfunc(name, timeout=5):
            return records.get(name if name.endswith(b".") else name + b".")

    sent = _send(build_dir, "--host", "127.0.0.1", "--port", str(mail_store.port),
                 "--from", "cron@example.test", "--to", "ops@example.test",
                 "--subject", "signed report", "--text", "Signed twice.",
                 "--dkim-domain", "example.test", "--dkim-selector", "rsa,ed",
                 "--dkim-key", "%s,%s" % (keys["rsa"][0], keys["ed"][0]))
    assert sent.returncode == 0, sent.stderr
    mail = mail_store.wait_for(lambda mail: mail.subject == "signed report")
    assert mail is not None
    assert dkimpy_results(mail.raw, Records) == [True, True]

    unusable = tmp_path / "not-a-key.pem"
    unusable.write_text("no key\n")
    for arguments, want in ((["--dkim-key", str(unusable)], 20), ([], 64)):
        run = _send(build_dir, "--host", "127.0.0.1", "--port", str(free_port()),
                    "--from", "a@example.test", "--to", "b@example.test",
                    "--dkim-domain", "example.test", "--dkim-selector", "rsa", *arguments)
        assert run.returncode == want, (arguments, run.stderr)
