"""The server against every way the daemon behaves: missing, starting after
the server, stopping and coming back, killed with queries in flight, silent,
slow, late, answering twice or out of order, restarted again and again under
load, sending replies over the parse limit or far over the transport bound
among others; and clients that leave while it is slow.

Each row of BEHAVIOURS is one daemon behaviour: the stand-in daemon's
options (None: no daemon at all) and steps that ask queries or change the
daemon. Every round of queries is judged by one function, judge(): each
query has exactly one outcome, of the kind the round expects, within its
time bounds, and the server is still running."""

import concurrent.futures
import contextlib
import signal
import socket
import struct
import time
import unittest

import faults_support as fs
from faults_support import harness, samples

ABC = "abc.vorn"
NAMES = samples.NAMES + ["unknown-%d.vorn" % i for i in range(3)]
# An empty answer could not be told from a closed connection: left out of
# the rounds that only count answers.
BUSY_NAMES = [n for n in samples.NAMES if n != "empty.vorn"] + ["nobody.vorn"]


def payload(name):
    return name.encode() + b"\r\n"


def busy(count):
    return [BUSY_NAMES[i % len(BUSY_NAMES)] for i in range(count)]


def lookups(server):
    return len([l for l in server.stdout_lines() if l.startswith("lookup name : ")])


class Ask:
    """A round of queries, all at once on `workers` threads (default: one
    each). Each must end as `expect` (a kind of faults_support.classify),
    after at least `min_s` seconds and within `max_s` (times SLOW). With
    `during`, once every query has reached the server, during(run) acts on
    the daemon while they wait."""

    def __init__(self, names, expect="answer", workers=None, min_s=None, max_s=None, during=None):
        self.names, self.expect, self.during = names, expect, during
        self.workers = workers or len(names)
        self.min_s, self.max_s = min_s, max_s


class Stop:
    """Stops the daemon (SIGTERM): it must exit with status 0."""


class Start:
    """Starts the daemon again at the same endpoint, with `args` when given."""

    def __init__(self, args=None):
        self.args = args


class Settle:
    """Waits until `seconds` after the server began accepting."""

    def __init__(self, seconds):
        self.seconds = seconds


class Answering:
    """Asks until abc.vorn is answered (within 30 s times SLOW); with
    `meanwhile`, every answer before must be of that kind."""

    def __init__(self, meanwhile=None):
        self.meanwhile = meanwhile


def stop_daemon(run):
    run.stub.stop()


def ask_beyond_the_share(run):
    """The silent daemon holds what it was given: the share the server
    reports is full (should its limit leave room, as many more as fill it
    go to the daemon and wait out the request time-out). Three more wait
    for their turn: past the bound (1 s), each client reads that the name
    service is busy, long before the request time-out; and the daemon is
    never given more than the limit, whenever its session came up."""
    limit, in_flight = fs.daemon_share(run.server)[:2]
    run.test.assertLessEqual(in_flight, limit)
    with concurrent.futures.ThreadPoolExecutor(max(1, limit - in_flight)) as pool:
        fill = [pool.submit(harness.query, run.server.port, payload(ABC), 60 * harness.SLOW)
                for _ in range(limit - in_flight)]
        deadline = time.monotonic() + 20 * harness.SLOW
        while fs.daemon_share(run.server).in_flight < limit and time.monotonic() < deadline:
            time.sleep(0.05)
        step = Ask([ABC] * 3, "busy", min_s=0.9, max_s=5)
        run.judge(step, run.ask(step))
        run.test.assertEqual(fs.daemon_share(run.server)[:2], (limit, limit))
        for f in fill:
            run.test.assertEqual(fs.classify(ABC, f.result()), "no_info")


def silent_comes_up_then_beyond(run):
    """The first queries reached the server before the daemon: a silent one
    comes up, takes them, and holds its share as one there from the start."""
    run.stub.args = ["-s"]
    run.stub.start()
    deadline = time.monotonic() + 10 * harness.SLOW
    while not fs.daemon_share(run.server).connected and time.monotonic() < deadline:
        time.sleep(0.05)
    ask_beyond_the_share(run)


BEHAVIOURS = [
    ("no daemon at all", None, [
        # The first query may wait out the connect grace of start-up.
        Ask([ABC], "no_info", max_s=14),
        # Once the grace (10 s of wall-clock time, emulated or not) is over,
        # a query fails at once.
        Settle(11),
        Ask([ABC], "no_info", max_s=5),
    ]),
    ("starts after the server", "later", [Settle(1), Start(), Ask([ABC])]),
    ("stops and comes back", [], [
        Ask([ABC]),
        Stop(),
        # Away for good, as far as these know: they wait for it for the 3 s
        # wait, then fail, well under the 15 s request time-out; once the
        # wait is over, a query fails at once.
        Ask([ABC] * 5, "no_info", min_s=2, max_s=8),
        Ask([ABC], "no_info", max_s=1),
        Start(),
        Answering(meanwhile="no_info"),
    ]),
    ("killed with queries in flight, then back", ["-d", "3000"], [
        Answering(),
        Ask([ABC] * 20, "no_info", during=stop_daemon),
        Start(args=[]),
        Answering(),
        Ask(NAMES * 10, workers=32),
    ]),
    # Two clients wait for the same silent daemon side by side, for the
    # whole 15 s request time-out; those after them are not kept that long.
    ("silent", ["-s"], [Ask([ABC] * 2, "no_info", min_s=12, max_s=40, during=ask_beyond_the_share)]),
    ("silent, up only after the first queries", "later",
     [Ask([ABC] * 2, "no_info", min_s=12, max_s=40, during=silent_comes_up_then_beyond)]),
    ("slow, many clients at once", ["-q", "-d", "50"], [Ask(busy(300))]),
    ("late, out of order and twice, many clients at once",
     ["-q", "-d", "20", "-j", "80", "-D", "3"], [Ask(busy(300))]),
    ("answers twice", ["-q", "-D", "2"], [Answering(), Ask(NAMES * 20, workers=64)]),
    ("late", ["-q", "-d", "400"], [Answering(), Ask(NAMES * 20, workers=64)]),
    ("out of order", ["-q", "-j", "300"], [Answering(), Ask(NAMES * 20, workers=64)]),
    ("twice, late and out of order", ["-q", "-D", "3", "-d", "50", "-j", "150"],
     [Answering(), Ask(NAMES * 20, workers=64)]),
]


class Run:
    """One behaviour's daemon and server, and the steps acting on them."""

    def __init__(self, test, stub, server):
        self.test, self.stub, self.server = test, stub, server
        self.started = time.monotonic()

    def step(self, step):
        if isinstance(step, Ask):
            self.judge(step, self.ask(step))
        elif isinstance(step, Stop):
            self.test.assertEqual(self.stub.stop(), 0)
        elif isinstance(step, Start):
            if step.args is not None:
                self.stub.args = list(step.args)
            self.stub.start()
        elif isinstance(step, Settle):
            time.sleep(max(0.0, self.started + step.seconds - time.monotonic()))
        elif isinstance(step, Answering):
            meanwhile = None
            if step.meanwhile:
                meanwhile = lambda answer: self.test.assertEqual(  # noqa: E731
                    fs.classify(ABC, answer), step.meanwhile, answer)
            answered, answer = harness.until_answered(
                self.server.port, lambda a: fs.classify(ABC, a) == "answer", payload(ABC),
                meanwhile=meanwhile)
            self.test.assertTrue(answered, answer)

    def ask(self, step):
        """Every query's (name, answer, seconds taken)."""
        def one(name):
            start = time.monotonic()
            answer = harness.query(self.server.port, payload(name), timeout=60 * harness.SLOW)
            return name, answer, time.monotonic() - start

        before = lookups(self.server)
        with concurrent.futures.ThreadPoolExecutor(step.workers) as pool:
            futures = [pool.submit(one, name) for name in step.names]
            if step.during:
                deadline = time.monotonic() + 20 * harness.SLOW
                while lookups(self.server) < before + len(step.names) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.test.assertEqual(lookups(self.server), before + len(step.names))
                step.during(self)
            return [f.result() for f in futures]

    def judge(self, step, outcomes):
        tally = fs.Tally()
        others, slow, fast = [], [], []
        for name, answer, seconds in outcomes:
            kind = fs.classify(name, answer)
            tally.add(kind, (name, answer[:200]))
            if kind != step.expect and len(others) < 3:
                others.append((name, kind, answer[:200]))
            if step.max_s is not None and seconds >= step.max_s * harness.SLOW:
                slow.append(round(seconds, 2))
            if step.min_s is not None and seconds <= step.min_s:
                fast.append(round(seconds, 2))
        self.test.assertEqual(tally.total(), len(step.names))
        if tally.counts[step.expect] != len(step.names):
            # What the daemon's share was left at tells a busy round's cause.
            share = fs.daemon_share(self.server) if self.server.alive() else None
            self.test.fail("expected %s for each: %s; first others: %r; daemon share after: %s"
                           % (step.expect, tally, others, share))
        self.test.assertEqual(slow, [], "over %s s" % step.max_s)
        self.test.assertEqual(fast, [], "under %s s" % step.min_s)
        self.test.assertTrue(self.server.alive())


class DaemonBehaviours(unittest.TestCase):
    def test_each_behaviour(self):
        for label, stub_args, steps in BEHAVIOURS:
            with self.subTest(label), contextlib.ExitStack() as stack:
                stub = None
                endpoint = harness.new_endpoint()
                if stub_args is not None:
                    later = stub_args == "later"
                    stub = stack.enter_context(harness.Stub(
                        args=[] if later else stub_args, endpoint=endpoint, start=not later))
                server = stack.enter_context(harness.Server(endpoint))
                run = Run(self, stub, server)
                for step in steps:
                    run.step(step)
                self.assertTrue(server.alive())


EXCEPTION = b"; exception thrown while parsing response: "


def oversize_round(port, seconds, good_workers=2, bad_workers=2):
    """For `seconds`, `bad_workers` clients ask unknown names, whose replies
    are oversized, one after another, beside `good_workers` asking the
    sample names; then each asks once more, right after. Every query's
    (name, answer), in no particular order."""
    stop = time.monotonic() + seconds * harness.SLOW
    good = [n for n in BUSY_NAMES if n != "nobody.vorn"]

    def worker(names):
        got, i = [], 0
        while True:
            name = names[i % len(names)]
            got.append((name, harness.query(port, payload(name), timeout=30 * harness.SLOW)))
            i += 1
            if time.monotonic() > stop:
                return got

    with concurrent.futures.ThreadPoolExecutor(good_workers + bad_workers) as pool:
        futures = [pool.submit(worker, good[w:] + good[:w]) for w in range(good_workers)]
        futures += [pool.submit(worker, ["bad-%d-%d.vorn" % (w, i) for i in range(1000)])
                    for w in range(bad_workers)]
        return [one for f in futures for one in f.result()]


class OversizedReplies(unittest.TestCase):
    """Replies over the parse limit (40,000 and 300,000 bytes, which the
    reader refuses by size) and far over the transport bound (20 MB, which
    ends the session) to two clients, beside two that ask known names: each
    oversized reply costs only its own query (the exception line), every
    other query gets its records."""

    CASES = [
        (40000, b"reply of 40000 bytes, more than 32768"),
        (300000, b"reply of 300000 bytes, more than 32768"),
        (20000000, b"reply of more than 524288 bytes"),
    ]

    def test_each_size(self):
        for size, reason in self.CASES:
            with self.subTest(size=size), harness.Stub(args=["-q", "-B", str(size)]) as stub, \
                    harness.Server(stub.endpoint) as server:
                outcomes = oversize_round(server.port, 3)
                tally, bad = fs.Tally(), []
                for name, answer in outcomes:
                    if name.startswith("bad-"):
                        if answer != EXCEPTION + reason and len(bad) < 3:
                            bad.append((name, answer[:200]))
                    else:
                        tally.add(fs.classify(name, answer), (name, answer[:200]))
                server.send_signal(signal.SIGUSR1)
                server.wait_for_line(r"^stats: daemon requests resent ")
                link = [l for l in server.stdout_lines() if l.startswith("stats: daemon") or " kelnmq/" in l]
                self.assertEqual(bad, [])
                self.assertEqual(tally.counts["answer"], tally.total(), "%s\n%s" % (tally, "\n".join(link[-30:])))
                self.assertGreater(tally.total(), 10)
                self.assertTrue(server.alive())
                print("oversized replies of %d bytes: %d of %d other queries answered with records, "
                      "%d oversized; %s" % (size, tally.counts["answer"], tally.total(),
                                            len(outcomes) - tally.total(), "; ".join(link[-3:])))


class RestartedUnderLoad(unittest.TestCase):
    """The daemon stopped and started again by SIGTERM and by SIGKILL, each
    time 0.4 to 0.8 s after the server is connected to it again, while
    clients ask one query after another: no query is lost, each is answered
    with its records within 2 s (a slow daemon's queries, on the wire when it
    goes, are sent again to the next one). The link sends a request at most
    twice, so each daemon is given its time with the server whatever the
    time the reconnection took: 0.4 s is two of the slow daemon's replies."""

    def restart_round(self, stub_args, sig, seconds=4, workers=8):
        with harness.Stub(args=stub_args) as stub, harness.Server(stub.endpoint) as server:
            stop = time.monotonic() + seconds * harness.SLOW
            restarts = []

            def restarter():
                pause = 0.4
                while time.monotonic() < stop:
                    time.sleep(pause * harness.SLOW)
                    pause = 1.2 - pause
                    before = fs.daemon_share(server).reconnections
                    stub._process.terminate(sig)
                    stub.start()
                    restarts.append(time.monotonic())
                    deadline = time.monotonic() + 10 * harness.SLOW
                    while fs.daemon_share(server).reconnections == before and time.monotonic() < deadline:
                        time.sleep(0.05)

            def worker(w):
                got, i = [], w
                while time.monotonic() < stop:
                    name = BUSY_NAMES[i % len(BUSY_NAMES)]
                    started = time.monotonic()
                    answer = harness.query(server.port, payload(name), timeout=30 * harness.SLOW)
                    got.append((name, answer, time.monotonic() - started))
                    i += 1
                return got

            with concurrent.futures.ThreadPoolExecutor(workers + 1) as pool:
                again = pool.submit(restarter)
                futures = [pool.submit(worker, w) for w in range(workers)]
                outcomes = [one for f in futures for one in f.result()]
                again.result()
            tally, slow = fs.Tally(), []
            for name, answer, took in outcomes:
                tally.add(fs.classify(name, answer), (name, answer[:200]))
                if took > 2 * harness.SLOW:
                    slow.append(round(took, 2))
            self.assertGreaterEqual(len(restarts), 3)
            self.assertEqual(tally.counts["answer"], tally.total(), str(tally))
            self.assertEqual(slow, [])
            self.assertTrue(server.alive())
            print("daemon restarted %d times by %s%s: %d of %d queries answered with records"
                  % (len(restarts), signal.Signals(sig).name, " (slow)" if "-d" in stub_args else "",
                     tally.counts["answer"], tally.total()))

    def test_sigterm(self):
        self.restart_round(["-q"], signal.SIGTERM)

    def test_sigkill(self):
        self.restart_round(["-q"], signal.SIGKILL)

    def test_sigkill_slow_daemon(self):
        # Each query has a request on the wire for 200 ms out of every 200.
        self.restart_round(["-q", "-d", "200"], signal.SIGKILL)


class ClientsLeaving(unittest.TestCase):
    ABC = payload(ABC)

    def test_clients_that_leave_before_their_answer(self):
        with harness.Stub(args=["-d", "500", "-q"]) as stub, harness.Server(stub.endpoint) as server:
            for abort in (False, True):
                for _ in range(20):
                    sock = harness.connect(server.port)
                    sock.sendall(self.ABC)
                    if abort:
                        # A reset instead of a FIN.
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    sock.close()
            # Their answers fall due while these clients wait for theirs.
            with concurrent.futures.ThreadPoolExecutor(10) as pool:
                answers = list(pool.map(lambda _: harness.query(server.port, self.ABC), range(10)))
            pattern = samples.answer_pattern(ABC)
            for answer in answers:
                self.assertIsNotNone(pattern.fullmatch(answer), answer)
            time.sleep(1)
            self.assertIsNotNone(pattern.fullmatch(harness.query(server.port, self.ABC)))
            self.assertTrue(server.alive())
            self.assertEqual(server.terminate(signal.SIGTERM), 0)

    def test_no_descriptor_is_kept(self):
        # Every way a connection can end gives its descriptor back; a server
        # that kept one per departed client would run out in time.
        ways = [
            [self.ABC],                     # answered, client closes at once
            [self.ABC, "reset"],            # answered, client resets
            [b"abc.vo"],                    # leaves mid-line
            [b"\r\n"],                      # empty line
            [self.ABC, "wait"],             # reads its answer, stays open
        ]
        with harness.Stub(args=["-d", "200", "-q"]) as stub, harness.Server(stub.endpoint) as server:
            baseline = server.open_descriptors()
            kept = []
            for _ in range(20):
                for way in ways:
                    sock = harness.connect(server.port)
                    sock.sendall(way[0])
                    if "reset" in way:
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    if "wait" in way:
                        kept.append(sock)
                        harness.read_all(sock)
                    else:
                        sock.close()
            self.assertGreater(server.open_descriptors(), baseline)
            # Released after the 5 s hold, or at once for the others.
            deadline = time.monotonic() + 20 * harness.SLOW
            while server.open_descriptors() > baseline and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertLessEqual(server.open_descriptors(), baseline)
            for sock in kept:
                sock.close()
            self.assertIsNotNone(samples.answer_pattern(ABC).fullmatch(harness.query(server.port, self.ABC)))


if __name__ == "__main__":
    unittest.main()
