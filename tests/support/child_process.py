"""Stopping a server the tests started as a child process, within a bounded wait."""

import signal as signals
import subprocess


def stop_child(process, timeout=10, signal=signals.SIGTERM):
    """Sends `signal` (SIGTERM unless told otherwise), then SIGKILL when the child has not ended
    after `timeout` seconds; returns once it is reaped."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
