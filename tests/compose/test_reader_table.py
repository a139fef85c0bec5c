"""The reader table: the messages of support/message_cases.py, sent through SendMail, read by
independent MIME readers (support/mime_readers.py); every reader must show what was set. Where
a reader shows something else, the same content composed by Python's email is read too: what
the reader shows differently there as well is its own way (listed as such), the rest is ours and
fails the test. The table (message x reader -> agrees, the reader's own, or ours) is written to
reader-table.txt in the test run's temporary folder."""

import pytest

from support.message_cases import CASES, differences, reference_message, send_case
from support.mime_readers import FILE_READERS, READERS, missing_readers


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


def _field(difference):
    """What a difference is about: the text before its first ": "."""
    return difference.split(": ", 1)[0]


def test_every_reader_shows_what_was_set(sent_messages, tmp_path_factory):
    missing = missing_readers()
    rows, failures = [], []
    for case in CASES:
        raw = sent_messages[case["name"]]
        headers = list(case.get("headers", {}))
        for reader, read in {**READERS, **FILE_READERS}.items():
            if reader in missing:
                rows.append((case["name"], reader, "not run: " + missing[reader]))
                continue
            found = differences(case, read(raw, headers), reader)
            theirs = set()
            if found:
                theirs = {_field(d) for d in
                          differences(case, read(reference_message(case), headers), reader)}
            ours = [d for d in found if _field(d) not in theirs]
            own_way = [d for d in found if _field(d) in theirs]
            verdict = "; ".join(["OURS: " + d for d in ours] +
                                ["reader's own (Python's message too): " + d for d in own_way])
            rows.append((case["name"], reader, verdict or "agrees"))
            if ours:
                failures.append("%s / %s: %s" % (case["name"], reader, "; ".join(ours)))
    width = max(len(name) for name, _, _ in rows)
    table = "\n".join("%-*s  %-15s  %s" % (width, name, reader, verdict)
                      for name, reader, verdict in rows)
    (tmp_path_factory.getbasetemp() / "reader-table.txt").write_text(table + "\n")
    print(table)
    assert not failures, "\n".join(failures)
    if missing:
        pytest.skip("; ".join(missing.values()))
