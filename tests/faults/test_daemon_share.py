"""The daemon's time shared among sources: a one-thread daemon kept
saturated by a crowd of sources, each asking several queries at once, beside
a client asking one query at a time. The crowd's requests wait for their
turns at the server, so the one-at-a-time client waits about one reply of
the daemon, not the crowd's queue, whatever its address is worth beside
the crowd's; and a request that waits past its bound is not sent, its
client reading that the name service is busy."""

import concurrent.futures
import statistics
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


if __name__ == "__main__":
    unittest.main()
