"""Stopping a server the tests started as a child process, within a bounded wait."""

import subprocess


def stop_child(process, timeout=10):
    """SIGTERM, then SIGKILL when the child has not ended after `timeout` seconds."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
