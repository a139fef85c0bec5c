"""CheckSubmission through the binding: the honeypot, the client's and the node's budget shared
by every process that shares the component's folder, and a lock holder killed mid-update."""

import multiprocessing
import os
import signal
import subprocess
import sys
import time

import pytest

import letterdove

BOUNDARY = "----budget"


def form_body(fields):
    return b"".join(b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                    % (BOUNDARY.encode(), name.encode(), value.encode())
                    for name, value in fields) + b"--%s--\r\n" % BOUNDARY.encode()


def check(remote_addr, fields=(), forwarded_for=None, **properties):
    body = form_body(fields)
    variables = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(body)),
                 "CONTENT_TYPE": "multipart/form-data; boundary=" + BOUNDARY,
                 "REMOTE_ADDR": remote_addr}
    if forwarded_for is not None:
        variables["HTTP_X_FORWARDED_FOR"] = forwarded_for
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    for name, value in properties.items():
        setattr(ld, name, value)
    assert ld.OnStartPage(letterdove.RequestContext(variables, body)) == 0
    try:
        return ld.CheckSubmission()
    finally:
        ld.OnEndPage()


@pytest.fixture
def component_dir(tmp_path, monkeypatch):
    folder = tmp_path / "component"
    folder.mkdir(mode=0o700)
    monkeypatch.setenv("LETTERDOVE_DIR", str(folder))
    return folder


def test_the_honeypot_comes_first_and_still_counts(component_dir):
    limit = dict(RateLimit="2/300", HoneypotField="website")
    assert check("192.0.2.1", [("Website ", "http://spam")], **limit) == 3
    assert check("192.0.2.1", [("website", "")], **limit) == 0
    assert check("192.0.2.1", [("website", "")], **limit) == 1
    assert check("192.0.2.1", [("website", "x")], **limit) == 3, "trapped before over"
    # Without a budget nothing is counted or written, the honeypot still traps.
    assert check("192.0.2.9", [("website", "x")], HoneypotField="website") == 3
    assert check("192.0.2.9") == 0
    assert letterdove.describe("CheckSubmission", 3) == "trapped: the HoneypotField was filled in"


def test_addresses_by_their_network_and_through_trusted_proxies(component_dir):
    limit = dict(RateLimit="1/300", TrustedProxies="127.0.0.0/8")
    assert check("2001:db8:1:2::10", **limit) == 0
    assert check("2001:db8:1:2::99", **limit) == 1, "one /64 is one client"
    assert check("::ffff:192.0.2.5", **limit) == 0
    assert check("192.0.2.5", **limit) == 1, "an IPv4-mapped address is its IPv4 address"
    assert check("127.0.0.1", forwarded_for="198.51.100.7", **limit) == 0
    assert check("127.0.0.2", forwarded_for="10.0.0.1, 198.51.100.7", **limit) == 1
    # An untrusted peer's header is not believed: each forged value is the same peer.
    assert check("203.0.113.1", forwarded_for="1.1.1.1", **limit) == 0
    assert check("203.0.113.1", forwarded_for="2.2.2.2", **limit) == 1


def test_an_unusable_folder_refuses_rather_than_mail_past_the_budget(monkeypatch, tmp_path):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path / "missing"))
    assert check("192.0.2.1", RateLimit="3/300") == 2


def _one_post(folder, address, results):
    os.environ["LETTERDOVE_DIR"] = folder
    results.put((address, check(address, RateLimit="3/300,10/300")))


def test_counts_hold_exactly_across_processes(component_dir):
    """40 processes at once: 8 addresses posting 5 times each; 3 per address may pass, and 10
    for the node: exactly 10 allowed, no address more than 3."""
    context = multiprocessing.get_context("spawn")
    results = context.Queue()
    addresses = ["192.0.2.%d" % (i % 8 + 1) for i in range(40)]
    workers = [context.Process(target=_one_post, args=(str(component_dir), a, results))
               for a in addresses]
    for w in workers:
        w.start()
    answers = [results.get(timeout=60) for _ in workers]
    for w in workers:
        w.join(timeout=60)
    allowed = [a for a, answer in answers if answer == 0]
    assert len(allowed) == 10
    assert max(allowed.count(a) for a in set(addresses)) <= 3
    assert sorted({answer for _, answer in answers}) == [0, 1, 2]
    per_address = {a: [answer for b, answer in answers if b == a] for a in set(addresses)}
    assert all(answers.count(1) == 2 for answers in per_address.values())


HOLDER = """
import fcntl, os, sys, time
state = open(sys.argv[1], "a+")
fcntl.flock(state, fcntl.LOCK_EX)
open(sys.argv[1] + ".new", "w").write("letterdove-budget 1\\nA 192.0.2.1 1")
print("holding", flush=True)
time.sleep(60)
"""


def test_a_holder_killed_while_it_holds_the_lock_leaves_the_next_request_served(component_dir):
    state = component_dir / "LDSubmissions.state"
    assert check("192.0.2.1", RateLimit="2/300") == 0
    before = state.read_bytes()
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(state)], stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"holding\n"
        # While it holds the lock a request waits for it within TimeOutSpan, then refuses.
        began = time.monotonic()
        assert check("192.0.2.1", RateLimit="2/300", TimeOutSpan=1) == 2
        assert 0.9 < time.monotonic() - began < 5
        holder.send_signal(signal.SIGKILL)
        holder.wait()
    finally:
        if holder.poll() is None:
            holder.kill()
    assert state.read_bytes() == before, "the half-written next state never replaced it"
    assert check("192.0.2.1", RateLimit="2/300") == 0
    assert check("192.0.2.1", RateLimit="2/300") == 1
    assert not (component_dir / "LDSubmissions.state.new").exists()


POSTER = """
import sys
import letterdove
ld = letterdove.CreateObject("Zentrovale.Letterdove")
ld.RateLimit = ",100000/300"
print("posting", flush=True)
while True:
    ld.CheckSubmission()
"""


def test_pages_killed_mid_update_leave_a_state_the_next_one_reads(component_dir):
    """A page killed at any moment of its update, twenty times over: each time the next request
    is served and the state file holds a whole state, with every post counted before."""
    import random
    state = component_dir / "LDSubmissions.state"
    rng = random.Random(7)
    for _ in range(20):
        poster = subprocess.Popen([sys.executable, "-c", POSTER], stdout=subprocess.PIPE,
                                  env=dict(os.environ))
        assert poster.stdout.readline() == b"posting\n"
        time.sleep(rng.uniform(0.005, 0.05))
        poster.send_signal(signal.SIGKILL)
        poster.wait()
        # The first poster may be killed before its first post.
        text = state.read_text() if state.exists() else "letterdove-budget 1\nN\n"
        assert text.startswith("letterdove-budget 1\n") and text.endswith("\n"), text[-200:]
        counted = len(text.splitlines()[1].split()) - 1
        assert check("192.0.2.1", RateLimit=",100000/300", TimeOutSpan=5) == 0
        assert len(state.read_text().splitlines()[1].split()) - 1 == counted + 1
