"""What the fault tests and the soak share, on top of tests/e2e/harness.py.

    harness, samples          the end-to-end modules, imported from tests/e2e
    Tally                     one outcome per accepted query, by kind
    classify(name, answer)    the kind of one answer for a sample name:
                              "answer" (the whole right answer), "no_info",
                              "busy" (the name service busy: its request
                              waited past its bound for the daemon's turn),
                              "closed" (no byte), or "wrong"
    query_reset(port, payload, read=0)
                              sends payload, reads `read` bytes (0: none),
                              then closes with SO_LINGER 0 (a reset)
    slow_read(port, payload, chunk=1024, pause=0.003)
                              reads the answer a chunk at a time with a small
                              receive buffer; returns every byte
    big_records(path, fields, size) -> (name, expected answer bytes)
                              writes a records file with one vornnet name
                              whose answer carries `fields` fields of `size`
                              bytes each; the expected answer is built here
    fd_limit(n)               context: servers started inside it run under
                              prlimit --nofile=n:n
    server_pid(server)        the process id of a harness.Server
    daemon_share(server)      Share(limit, in_flight, waiting, connected,
                              reconnections): the daemon's share and link,
                              from a statistics block the server is asked
                              for (SIGUSR1)
    vm_rss_kib(pid)           resident size of a process, in KiB
    burst(port, payloads, timeout, sources=BURST_SOURCES)
                              opens one connection per payload at once, all
                              from one thread, each from the next of
                              `sources` in turn, and returns, in order, the
                              bytes each got (None: could not connect or
                              reset; TIMED_OUT: still open at the limit)
    BURST_SOURCES             127.1.0.1 ... 127.1.0.250: a burst's clients
                              come from many hosts, as a real one's would
"""

import collections
import contextlib
import json
import os
import re
import selectors
import signal
import socket
import struct
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(_HERE), "e2e"))

import harness  # noqa: E402
import samples  # noqa: E402

_PATTERNS = {}
BURST_SOURCES = ["127.1.0.%d" % i for i in range(1, 251)]
# burst() gives this for a connection still open at its time limit.
TIMED_OUT = object()


BUSY = b"; the name service is busy, try again later"


def classify(name, answer):
    if answer is None:
        return "reset"
    if answer is TIMED_OUT:
        return "timeout"
    if name in samples.NAMES:
        # A known name without records has the empty answer.
        pattern = _PATTERNS.setdefault(name, samples.answer_pattern(name))
        if pattern.fullmatch(answer):
            return "answer"
    elif answer == samples.NOT_FOUND(name):
        return "answer"
    if not answer:
        return "closed"
    if answer == samples.NO_INFO(name):
        return "no_info"
    if answer == BUSY:
        return "busy"
    return "wrong"


class Tally:
    """Counts outcomes; keeps the first few wrong answers to show."""

    def __init__(self):
        self.counts = collections.Counter()
        self.wrong = []

    def add(self, kind, detail=None):
        self.counts[kind] += 1
        if kind == "wrong" and len(self.wrong) < 5:
            self.wrong.append(detail)

    def total(self):
        return sum(self.counts.values())

    def __str__(self):
        text = ", ".join("%s %d" % kv for kv in sorted(self.counts.items()))
        if self.wrong:
            text += "; first wrong: %r" % (self.wrong[:2],)
        return text


def _reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def query_reset(port, payload, read=0, timeout=30):
    sock = harness.connect(port, timeout)
    try:
        if payload:
            sock.sendall(payload)
        got = 0
        while got < read:
            data = sock.recv(min(65536, read - got))
            if not data:
                break
            got += len(data)
    finally:
        _reset(sock)


def slow_read(port, payload, chunk=1024, pause=0.003, timeout=120):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window makes the server meet a full socket again and again.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(timeout)
    sock.bind((harness.next_source(), 0))
    sock.connect(("127.0.0.1", port))
    with sock:
        sock.sendall(payload)
        parts = []
        while True:
            data = sock.recv(chunk)
            if not data:
                return b"".join(parts)
            parts.append(data)
            time.sleep(pause)


def big_records(path, fields=56, size=500):
    """One name whose answer is about fields * size bytes. The default keeps
    the daemon's reply just within the server's 32 KiB bound on a reply."""
    with open(harness.VECTORS, encoding="utf-8") as f:
        vector = json.load(f)["vectors"][0]
    name = "big.vorn"
    values = {"f%04d" % i: ("%04d" % i) * (size // 4) for i in range(fields)}
    doc = {"names": {name: {"records": [
        {"type": "vornnet", "address": vector["address_hex"], "fields": values}]}}}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f)
    text = b"; entry 0 for big.vorn\n"
    lines = dict((k.encode(), v.encode()) for k, v in values.items())
    lines[b"type"] = b"vornnet"
    text += b"".join(k + b": " + v + b"\n" for k, v in sorted(lines.items()))
    text += b"current-address: " + vector["address_zbase32"].encode() + b".vorn\n\n"
    return name, text


@contextlib.contextmanager
def fd_limit(n):
    saved = harness.EMULATOR
    harness.EMULATOR = ["prlimit", "--nofile=%d:%d" % (n, n), "--"] + saved
    try:
        yield
    finally:
        harness.EMULATOR = saved


def server_pid(server):
    # The harness keeps its child to itself; its pid is all the soak needs.
    return server._process.proc.pid


_SHARE = re.compile(r"^stats: daemon requests at once: limit (\d+), in flight (\d+), waiting their turn (\d+)$")
_LINK = re.compile(r"^stats: daemon (connected|not connected), reconnections (\d+),")
Share = collections.namedtuple("Share", "limit in_flight waiting connected reconnections")


def daemon_share(server, timeout=10):
    def blocks():
        found, link = [], None
        for line in server.stdout_lines():
            # The link's state comes before the share in each block.
            link = _LINK.match(line) or link
            share = _SHARE.match(line)
            if share:
                found.append((share, link))
        return found

    before = len(blocks())
    server.send_signal(signal.SIGUSR1)
    deadline = time.monotonic() + timeout * harness.SLOW
    while len(blocks()) == before and time.monotonic() < deadline:
        time.sleep(0.02)
    found = blocks()
    if len(found) == before:
        raise AssertionError("no statistics block within %s s" % (timeout * harness.SLOW))
    share, link = found[before]
    return Share(*(int(n) for n in share.groups()), link.group(1) == "connected", int(link.group(2)))


_QUERY_BUDGET = re.compile(r"^load: .*, over the query budget (\d+),")


def closed_over_query_budget(server):
    """How many connections the server has closed over the query budget, as
    its load lines on standard error count them; waits out the interval
    after which it writes the last of them."""
    time.sleep(1.5 * harness.SLOW)
    return sum(int(m.group(1)) for m in map(_QUERY_BUDGET.match, server.stderr_lines()) if m)


def vm_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def raise_own_fd_limit():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def burst(port, payloads, timeout=120, sources=BURST_SOURCES):
    """All connections at once; answers in order (None: no connection or reset)."""
    raise_own_fd_limit()
    sel = selectors.DefaultSelector()
    results = [None] * len(payloads)
    states = {}
    for i, payload in enumerate(payloads):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.bind((sources[i % len(sources)], 0))
        sock.connect_ex(("127.0.0.1", port))
        states[sock] = [i, payload, []]
        sel.register(sock, selectors.EVENT_WRITE)
    deadline = time.monotonic() + timeout * harness.SLOW
    while states and time.monotonic() < deadline:
        for key, mask in sel.select(timeout=1):
            sock = key.fileobj
            i, payload, parts = states[sock]
            try:
                if mask & selectors.EVENT_WRITE:
                    err = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if err:
                        raise OSError(err, os.strerror(err))
                    sent = sock.send(payload)
                    states[sock][1] = payload = payload[sent:]
                    if not payload:
                        sel.modify(sock, selectors.EVENT_READ)
                    continue
                data = sock.recv(65536)
                if data:
                    parts.append(data)
                    continue
                results[i] = b"".join(parts)
            except OSError:
                results[i] = None
            sel.unregister(sock)
            sock.close()
            del states[sock]
    for sock, (i, _, _) in list(states.items()):
        results[i] = TIMED_OUT
        sel.unregister(sock)
        sock.close()
    sel.close()
    return results
