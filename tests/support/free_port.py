"""Ports on 127.0.0.1 for servers the tests start, and a bounded wait for them to listen."""

import socket
import time


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's pick)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, timeout, alive=lambda: True):
    """Waits until 127.0.0.1:port accepts a connection; False after `timeout` seconds or as soon
    as `alive()` says the server process is gone."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and alive():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def port_property(port):
    """The value to put into the component's signed 16-bit Port property for a TCP port."""
    return port - 65536 if port > 32767 else port
