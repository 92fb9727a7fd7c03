"""The daemon's time shared among sources: a one-thread daemon kept
saturated by a crowd of sources, each asking several queries at once, beside
a client asking one query at a time. The crowd's requests wait for their
turns at the server, so the one-at-a-time client waits about one reply of
the daemon, not the crowd's queue, whatever its address is worth beside
the crowd's; and a request that waits past its bound is not sent, its
client reading that the name service is busy."""

import concurrent.futures
import errno
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import faults_support as fs
from faults_support import harness

NAME = "nobody.vorn"
# The stand-in works 5 ms on each request, one at a time: 200 a second.
WORK_MS = 5
# The crowd: 20 addresses 127.1.0.2, .4, ... .40, 6 clients each asking one
# query after another: 120 requests at once, 600 ms of the daemon's work.
CROWD = ["127.1.0.%d" % (2 * i) for i in range(1, 21)]
PER_SOURCE = 6
# How long whois clients (and the benchmark) wait for an answer.
CLIENT_PATIENCE_S = 5


def payload(name):
    return name.encode() + b"\r\n"


class Crowd:
    """The crowd's clients, asking until stopped; counts their outcomes."""

    def __init__(self, port):
        self.port, self.stopping = port, threading.Event()
        self.tally, self.lock = fs.Tally(), threading.Lock()
        self.pool = concurrent.futures.ThreadPoolExecutor(len(CROWD) * PER_SOURCE)
        self.futures = [self.pool.submit(self.client, source) for source in CROWD for _ in range(PER_SOURCE)]

    def client(self, source):
        while not self.stopping.is_set():
            answer = harness.query(self.port, payload(NAME), timeout=30 * harness.SLOW, source=source)
            with self.lock:
                self.tally.add(fs.classify(NAME, answer), answer[:100])

    def stop(self):
        self.stopping.set()
        for future in self.futures:
            future.result()
        self.pool.shutdown()


def one_at_a_time(port, source, count):
    """`count` queries from `source`, each after the last: (kinds, seconds)."""
    kinds, times = [], []
    for _ in range(count):
        started = time.monotonic()
        answer = harness.query(port, payload(NAME), timeout=30 * harness.SLOW, source=source)
        times.append(time.monotonic() - started)
        kinds.append(fs.classify(NAME, answer))
        time.sleep(0.02)
    return kinds, times


class SaturatedDaemon(unittest.TestCase):
    def test_a_one_at_a_time_client_waits_about_one_reply(self):
        with harness.Stub(args=["-q", "-w", str(WORK_MS)]) as stub, harness.Server(stub.endpoint) as server:
            crowd = Crowd(server.port)
            try:
                time.sleep(1.0 * harness.SLOW)  # the crowd's queue is there
                # Below every address of the crowd, inside its range (between
                # two of its addresses), and above it.
                for label, source in [("below", "127.0.0.2"), ("inside", "127.1.0.21"),
                                      ("above", "127.2.0.1")]:
                    with self.subTest(label):
                        kinds, times = one_at_a_time(server.port, source, 15)
                        median = statistics.median(times)
                        print("one-at-a-time client %s the crowd (%s): median %.0f ms, worst %.0f ms"
                              % (label, source, median * 1000, max(times) * 1000))
                        self.assertEqual(kinds, ["answer"] * len(kinds), times)
                        # About one reply and the few in flight ahead of it
                        # (5 ms each); the crowd's queue alone is 600 ms.
                        self.assertLess(median, 0.15 * harness.SLOW, times)
                        self.assertLess(max(times), 0.5 * harness.SLOW, times)
            finally:
                crowd.stop()
            # The crowd is served too, or told the service is busy: nothing else.
            others = {k: n for k, n in crowd.tally.counts.items() if k not in ("answer", "busy")}
            self.assertEqual(others, {}, crowd.tally.wrong)
            self.assertGreater(crowd.tally.counts["answer"], 100)
            print("crowd: %s" % dict(crowd.tally.counts))
            self.assertTrue(server.alive())


class WaitBound(unittest.TestCase):
    def test_a_request_waiting_past_the_bound_reads_busy(self):
        # 1.5 s of work per request: the daemon is given two at first (the
        # floor of its share), and the two after them wait past the bound
        # (1 s) before either of the first is answered.
        with harness.Stub(args=["-q", "-w", "1500"]) as stub, harness.Server(stub.endpoint) as server:
            harness.until_answered(server.port, lambda a: fs.classify(NAME, a) == "answer", payload(NAME))
            time.sleep(0.2)

            def one(source):
                started = time.monotonic()
                answer = harness.query(server.port, payload(NAME), timeout=30 * harness.SLOW, source=source)
                return fs.classify(NAME, answer), time.monotonic() - started

            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                futures = []
                for i in range(4):
                    futures.append(pool.submit(one, "127.0.0.%d" % (10 + i)))
                    time.sleep(0.05)  # in this order
                outcomes = [f.result() for f in futures]
            kinds = [kind for kind, _ in outcomes]
            self.assertEqual(kinds, ["answer", "answer", "busy", "busy"], outcomes)
            for kind, seconds in outcomes:
                if kind == "busy":
                    self.assertGreaterEqual(seconds, 0.9)
                    self.assertLess(seconds, 1.4 * harness.SLOW, outcomes)
            server.send_signal(__import__("signal").SIGUSR1)
            self.assertIsNotNone(server.wait_for_line(
                r"^stats: answers without records, the name known \d+, the name service busy 2$"))
            self.assertTrue(server.alive())


CHEAP = "both.vorn"  # one owners reply of two records
EXCEPTION = b"; exception thrown while parsing response: "
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def bench_records(directory):
    """The sample records with large.vorn (a 30 KB answer) and hollow.vorn
    (10,000 objects: the costliest reply to read), as the bench has them."""
    path = os.path.join(directory, "records.json")
    subprocess.run([sys.executable, os.path.join(REPO, "bench", "bench_records.py"),
                    os.path.join(REPO, "stub", "sample-records.json"), path], check=True)
    return path


def addresses(count):
    """`count` loopback addresses 127.1.x.y, one source each."""
    return ["127.1.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(count)]


class SingleRequestCrowd:
    """One query at a time from each of `sources`, asking `name` again as
    soon as it is answered, on one thread of non-blocking sockets; counts
    what each query ended as (answered, busy, anything else)."""

    def __init__(self, port, sources, name):
        self.port, self.line = port, name.encode() + b"\r\n"
        self.counts = {"answer": 0, "busy": 0, "other": 0}
        self.selector = selectors.DefaultSelector()
        self.stopping = threading.Event()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, len(sources) + 512)), hard))
        for source in sources:
            self._open(source)
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _open(self, source):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.bind((source, 0))
        err = sock.connect_ex(("127.0.0.1", self.port))
        if err not in (0, errno.EINPROGRESS):
            sock.close()
            self.counts["other"] += 1
            return
        self.selector.register(sock, selectors.EVENT_WRITE, [source, bytearray()])

    def _run(self):
        while not self.stopping.is_set():
            for key, events in self.selector.select(timeout=0.05):
                sock, state = key.fileobj, key.data
                if events & selectors.EVENT_WRITE:
                    try:
                        sock.send(self.line)
                        self.selector.modify(sock, selectors.EVENT_READ, state)
                    except OSError:
                        self._done(sock, state, None)
                    continue
                try:
                    data = sock.recv(65536)
                except OSError:
                    data = None
                if data:
                    state[1].extend(data)
                    continue
                self._done(sock, state, bytes(state[1]) if data is not None else None)

    def _done(self, sock, state, answer):
        self.selector.unregister(sock)
        sock.close()
        if answer == fs.BUSY:
            self.counts["busy"] += 1
        elif answer and (answer.startswith(b"; entry 0 for ") or answer.startswith(EXCEPTION)):
            # hollow.vorn's reply is refused once read (a megabyte parsed): its answer all the same.
            self.counts["answer"] += 1
        else:
            self.counts["other"] += 1
        if not self.stopping.is_set():
            self._open(state[0])

    def stop(self):
        self.stopping.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def cheap_client(port, seconds):
    """Queries of both.vorn from 127.0.0.2, one after another, for
    `seconds`: (kinds, times)."""
    kinds, times = [], []
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        started = time.monotonic()
        answer = harness.query(port, payload(CHEAP), timeout=30 * harness.SLOW, source="127.0.0.2")
        times.append(time.monotonic() - started)
        kinds.append(fs.classify(CHEAP, answer))
    return kinds, times


def introduce(port):
    """Queries of both.vorn from 127.0.0.2 until one is answered: each
    answered or busy. Until the daemon has replied to it once, a source is
    reckoned as costly as the crowd it comes with and waits behind those
    that came before it (so that a stream of new addresses gains nothing),
    which on a slow machine is past the bound; from its first reply on it is
    known to be cheap. What each of those queries ended as."""
    kinds = []
    deadline = time.monotonic() + 30 * harness.SLOW
    while "answer" not in kinds and time.monotonic() < deadline:
        answer = harness.query(port, payload(CHEAP), timeout=30 * harness.SLOW, source="127.0.0.2")
        kinds.append(fs.classify(CHEAP, answer))
    return kinds


def shares(label, first, kinds, times, crowd, closed):
    answered = kinds.count("answer")
    print("%s: the cheap client first answered at its query %d, then %d of %d answered (median %.0f ms,"
          " worst %.0f ms); the crowd %s, %d of its connections closed over the query budget"
          % (label, len(first), answered, len(kinds), statistics.median(times) * 1000, max(times) * 1000,
             crowd.counts, closed))


class CostlyCrowd(unittest.TestCase):
    """A cheap one-at-a-time client beside a crowd of single-request sources
    asking a costly name: its queries are served at once (the crowd's
    requests cost the daemon far more, and their sources wait their debt
    out), while the crowd is answered or told the service is busy."""

    def run_row(self, label, stub_args, crowd_name, sources, restart_every=None):
        with tempfile.TemporaryDirectory() as directory, \
                harness.Stub(records=bench_records(directory), args=["-q"] + stub_args) as stub, \
                harness.Server(stub.endpoint) as server:
            harness.until_answered(server.port, lambda a: fs.classify(CHEAP, a) == "answer", payload(CHEAP))
            crowd = SingleRequestCrowd(server.port, addresses(sources), crowd_name)
            restarting = threading.Event()

            def restarts():
                while not restarting.wait(restart_every):
                    stub.stop()
                    stub.start()

            restarter = threading.Thread(target=restarts) if restart_every else None
            try:
                time.sleep(1.0)  # the crowd's queue is there
                first = introduce(server.port)
                if restarter:
                    restarter.start()
                kinds, times = cheap_client(server.port, 6)
            finally:
                restarting.set()
                if restarter:
                    restarter.join()
                crowd.stop()
            closed = fs.closed_over_query_budget(server)
            shares(label, first, kinds, times, crowd, closed)
            self.assertEqual(first[-1], "answer", first)
            self.assertLessEqual(set(first), {"answer", "busy"}, first)
            # Every query of the cheap client answered with its records, none
            # busy, while the crowd's are turned away: that is what the turns
            # by cost promise, whatever the machine's speed. How fast is the
            # benchmark's to show (the figures printed above; scripts/bench.sh);
            # here only that each came before a whois client gives up (5 s).
            self.assertEqual(kinds, ["answer"] * len(kinds), times)
            self.assertLess(max(times), CLIENT_PATIENCE_S * harness.SLOW, times)
            # A crowd query may also be closed over the query budget (the
            # largest holder, when replies it could not reserve for come in
            # a burst), as the server counts; nothing else.
            self.assertLessEqual(crowd.counts["other"], closed, crowd.counts)
            self.assertGreater(crowd.counts["answer"], 0, crowd.counts)
            self.assertTrue(server.alive())

    def test_beside_2000_addresses_asking_10000_objects(self):
        self.run_row("2,000 addresses on hollow.vorn", [], "hollow.vorn", 2000)

    # Against a 200 ms daemon the query budget is what the crowd fills; each
    # query of the cheap client (its owners request and one resolve) is
    # answered all the same.
    def test_beside_2000_addresses_asking_a_large_answer_of_a_200_ms_daemon(self):
        self.run_row("2,000 addresses on large.vorn, 200 ms daemon", ["-d", "200"], "large.vorn", 2000)

    def test_a_200_ms_daemon_restarted_every_second(self):
        self.run_row("a 200 ms daemon restarted every 1 s", ["-d", "200"], "large.vorn", 500, restart_every=1.0)


if __name__ == "__main__":
    unittest.main()
