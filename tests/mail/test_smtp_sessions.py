"""Many sessions from one instance, against smtp-sink (which keeps nothing and is fast): each
succeeds, and none leaves a socket or a file open behind it."""

import os

from support.free_port import port_property

SESSIONS = 50


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_sessions_in_a_row_leave_no_descriptor_open(letterdove, smtp_sink, tmp_path):
    (tmp_path / "report.pdf").write_bytes(os.urandom(64 * 1024))
    (tmp_path / "notes.txt").write_bytes(b"line one\r\n.\r\nline three\r\n")
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(smtp_sink.port)
    ld.TimeOutSpan = 10
    ld.ForwardAttachment = 1
    assert ld.AttachFile("report.pdf", str(tmp_path)) == 0
    assert ld.AttachFile("notes.txt", str(tmp_path)) == 0
    before = open_descriptors()
    results = [ld.SendMail("127.0.0.1", "rcpt@letterdove.test", "Rcpt", "sender@letterdove.test",
                           "Sender", "Session %d" % index, "Text %d" % index, "", "")
               for index in range(SESSIONS)]
    assert results == [0] * SESSIONS, ld.ServerResponse
    assert open_descriptors() == before
