"""Postfix's smtp-sink on 127.0.0.1: accepts every message and keeps none, as fast as anything."""

import os
import subprocess

from support.child_process import stop_child
from support.free_port import free_port, wait_for_port

SMTP_SINK = "/usr/sbin/smtp-sink"


def smtp_sink_missing():
    """Why smtp-sink cannot run here, or None."""
    if not os.access(SMTP_SINK, os.X_OK):
        return "smtp-sink (package postfix) is not installed"
    if os.geteuid() != 0:
        return "smtp-sink -u needs root"
    return None


class SmtpSink:
    def __init__(self, backlog=256, start_timeout=20):
        self.backlog = backlog
        self.start_timeout = start_timeout
        self.process = None
        self.port = None

    def start(self):
        self.port = free_port()
        self.process = subprocess.Popen(
            [SMTP_SINK, "-u", "nobody", "127.0.0.1:%d" % self.port, str(self.backlog)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_for_port(self.port, self.start_timeout, lambda: self.process.poll() is None):
            self.stop()
            raise RuntimeError("smtp-sink did not start: " + self.process.stderr.read().decode())
        return self

    def stop(self):
        stop_child(self.process)
