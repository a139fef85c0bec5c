"""32 component instances on 32 threads sending at the same moment to one aiosmtpd: every
message arrives exactly once, with its own text and its own attachment intact."""

import os
import threading
import uuid

from support.composed_mail import attachments, expected_text, mime_entity, text_part
from support.free_port import port_property

THREADS = 32
SEND_TIMEOUT = 120


def test_32_threads_each_mail_arrives_once_and_intact(letterdove, mail_store, tmp_path):
    run = uuid.uuid4().hex
    mails = []
    for index in range(THREADS):
        name = "part-%02d.bin" % index
        content = os.urandom(20000 + 997 * index)
        (tmp_path / name).write_bytes(content)
        mails.append({
            "subject": "Concurrent %s %02d" % (run, index),
            "text": "Message %d of run %s.\r\n.\r\n.line %d" % (index, run, index),
            "signature": "Thread %d" % index,
            "notice": "Notice %d" % index,
            "attachment": (name, content),
        })
    results = [None] * THREADS
    start = threading.Barrier(THREADS, timeout=SEND_TIMEOUT)

    def send(index):
        mail = mails[index]
        try:
            ld = letterdove.CreateObject("Zentrovale.Letterdove")
            ld.Port = port_property(mail_store.port)
            ld.TimeOutSpan = 30
            ld.ForwardAttachment = 1
            ld.AttachFile(mail["attachment"][0], str(tmp_path))
            start.wait()
            rc = ld.SendMail("127.0.0.1", "rcpt%d@letterdove.test" % index, "Rcpt %d" % index,
                             "sender%d@letterdove.test" % index, "Sender %d" % index,
                             mail["subject"], mail["text"], mail["signature"], mail["notice"])
            results[index] = (rc, ld.ServerResponse[:3])
        except Exception as error:  # reported below with the thread's number
            results[index] = ("raised", repr(error))

    threads = [threading.Thread(target=send, args=(index,), daemon=True)
               for index in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(SEND_TIMEOUT)

    assert results == [(0, "250")] * THREADS
    stored = mail_store.wait_for_count(
        THREADS, lambda mail: (mail.subject or "").startswith("Concurrent %s " % run))
    by_subject = {}
    for mail in stored:
        by_subject.setdefault(mail.subject, []).append(mail)
    assert sorted(by_subject) == [mail["subject"] for mail in mails]
    assert [subject for subject, copies in by_subject.items() if len(copies) != 1] == []
    for index, mail in enumerate(mails):
        got = by_subject[mail["subject"]][0]
        assert got.rcpt_tos == ["rcpt%d@letterdove.test" % index]
        assert got.envelope["mail_from"] == "sender%d@letterdove.test" % index
        entity = mime_entity(got.raw)
        assert text_part(entity) == expected_text(mail["text"], mail["signature"], mail["notice"])
        name, content = mail["attachment"]
        assert attachments(entity) == {name: content}, "attachment of mail %d changed" % index
