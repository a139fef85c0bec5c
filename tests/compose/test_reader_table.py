"""The reader table: the messages of support/message_cases.py, sent through SendMail, read by
three independent MIME readers (Python's email with policy.default, Perl's MIME-tools and
reformime); every reader must show what was set. The table (message x reader -> agrees, or
what differs) is written to reader-table.txt in the test run's temporary folder."""

import pytest

from support.message_cases import CASES, differences, send_case
from support.mime_readers import READERS, missing_readers


@pytest.fixture(scope="module")
def sent_messages(mail_store):
    """{case name: raw message as the server stored it}."""
    messages = {}
    for case in CASES:
        tag = send_case(case, mail_store.port).encode()
        mail = mail_store.wait_for(lambda m: tag in m.raw)
        assert mail is not None, case["name"]
        messages[case["name"]] = mail.raw
    return messages


def test_every_reader_shows_what_was_set(sent_messages, tmp_path_factory):
    missing = missing_readers()
    rows, failures = [], []
    for case in CASES:
        raw = sent_messages[case["name"]]
        headers = list(case.get("headers", {}))
        for reader, read in READERS.items():
            if reader in missing:
                rows.append((case["name"], reader, "not run: " + missing[reader]))
                continue
            found = differences(case, read(raw, headers), reader)
            rows.append((case["name"], reader, "agrees" if not found else "; ".join(found)))
            if found:
                failures.append("%s / %s: %s" % (case["name"], reader, "; ".join(found)))
    width = max(len(name) for name, _, _ in rows)
    table = "\n".join("%-*s  %-12s  %s" % (width, name, reader, verdict)
                      for name, reader, verdict in rows)
    (tmp_path_factory.getbasetemp() / "reader-table.txt").write_text(table + "\n")
    print(table)
    assert not failures, "\n".join(failures)
    if missing:
        pytest.skip("; ".join(missing.values()))
