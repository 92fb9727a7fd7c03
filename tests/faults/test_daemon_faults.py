"""The server against a daemon that is killed with queries in flight and
started again, and one that answers twice, late or out of order: every query
gets exactly one outcome, and every answer is the right one."""

import concurrent.futures
import time
import unittest

import faults_support as fs
from faults_support import harness, samples

NAMES = samples.NAMES + ["unknown-%d.vorn" % i for i in range(3)]


def lookups(server):
    return [l for l in server.stdout_lines() if l.startswith("lookup name : ")]


def ask_all(port, names, workers=32):
    tally = fs.Tally()
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        answers = pool.map(lambda n: (n, harness.query(port, n.encode() + b"\r\n", timeout=60)), names)
        for name, answer in answers:
            tally.add(fs.classify(name, answer), (name, answer[:200]))
    return tally


def wait_answering(port, limit=30):
    deadline = time.monotonic() + limit * harness.SLOW
    while time.monotonic() < deadline:
        if fs.classify("abc.vorn", harness.query(port, b"abc.vorn\r\n", timeout=60)) == "answer":
            return True
        time.sleep(0.1)
    return False


class DaemonKilledAndBack(unittest.TestCase):
    def test_queries_in_flight_fail_and_later_ones_answer(self):
        in_flight = 20
        with harness.Stub(args=["-d", "3000"]) as stub, harness.Server(stub.endpoint) as server:
            self.assertTrue(wait_answering(server.port))
            before = len(lookups(server))
            with concurrent.futures.ThreadPoolExecutor(in_flight) as pool:
                futures = [pool.submit(harness.query, server.port, b"abc.vorn\r\n", 60)
                           for _ in range(in_flight)]
                deadline = time.monotonic() + 20
                while len(lookups(server)) < before + in_flight and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(len(lookups(server)), before + in_flight)
                stub.stop()
                tally = fs.Tally()
                for f in futures:
                    tally.add(fs.classify("abc.vorn", f.result()))
            self.assertEqual(tally.counts["no_info"], in_flight, tally)

            # The same endpoint again, without touching the server.
            stub.args = []
            stub.start()
            self.assertTrue(wait_answering(server.port))
            tally = ask_all(server.port, NAMES * 10)
            self.assertEqual(tally.counts["answer"], len(NAMES) * 10, tally)
            self.assertTrue(server.alive())


class QuirkyDaemon(unittest.TestCase):
    # Each daemon behaviour, and every sample name asked many times at once.
    CASES = [
        ("twice", ["-D", "2"]),
        ("late", ["-d", "400"]),
        ("out of order", ["-j", "300"]),
        ("all at once", ["-D", "3", "-d", "50", "-j", "150"]),
    ]

    def test_every_answer_right(self):
        for label, args in self.CASES:
            with self.subTest(label), harness.Stub(args=["-q"] + args) as stub, \
                    harness.Server(stub.endpoint) as server:
                self.assertTrue(wait_answering(server.port))
                names = NAMES * 20
                tally = ask_all(server.port, names, workers=64)
                self.assertEqual(tally.counts["answer"], len(names), tally)
                self.assertEqual(tally.total(), len(names))
                self.assertTrue(server.alive())


if __name__ == "__main__":
    unittest.main()
