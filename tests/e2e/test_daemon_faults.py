"""The server against a daemon that is missing, goes away, keeps silent, is
slow, answers twice, or whose clients leave early."""

import concurrent.futures
import signal
import socket
import struct
import time
import unittest

import harness
import samples

ABC = b"abc.vorn\r\n"


def _no_info(answer):
    return answer == samples.NO_INFO("abc.vorn")


def _timed_query(port, payload=ABC, timeout=60):
    start = time.monotonic()
    answer = harness.query(port, payload, timeout)
    return answer, time.monotonic() - start


class DaemonDown(unittest.TestCase):
    def test_no_daemon_at_all(self):
        with harness.Server(harness.new_endpoint()) as server:
            # The first query may wait out the connect grace of start-up.
            answer, elapsed = _timed_query(server.port)
            self.assertTrue(_no_info(answer), answer)
            self.assertLess(elapsed, 14 * harness.SLOW)
            # Once the grace (10 s of wall-clock time, emulated or not) is
            # over, a query fails at once.
            time.sleep(max(0.0, 11 - elapsed))
            answer, elapsed = _timed_query(server.port)
            self.assertTrue(_no_info(answer), answer)
            self.assertLess(elapsed, 5 * harness.SLOW)
            self.assertTrue(server.alive())

    def test_daemon_starts_after_the_server(self):
        endpoint = harness.new_endpoint()
        with harness.Server(endpoint) as server:
            time.sleep(1)
            with harness.Stub(endpoint=endpoint):
                answer = harness.query(server.port, ABC)
                self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)

    def test_daemon_stops_and_comes_back(self):
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            pattern = samples.answer_pattern("abc.vorn")
            self.assertIsNotNone(pattern.fullmatch(harness.query(server.port, ABC)))
            self.assertEqual(stub.stop(), 0)
            # Well under the 15 s request time-out: the link knows it is down.
            answer, elapsed = _timed_query(server.port)
            self.assertTrue(_no_info(answer), answer)
            self.assertLess(elapsed, 8 * harness.SLOW)
            stub.start()
            deadline = time.monotonic() + 30 * harness.SLOW
            while True:
                answer = harness.query(server.port, ABC)
                if pattern.fullmatch(answer) or time.monotonic() > deadline:
                    break
                self.assertTrue(_no_info(answer), answer)
                time.sleep(0.2)
            self.assertIsNotNone(pattern.fullmatch(answer), answer)
            self.assertTrue(server.alive())

    def test_silent_daemon_times_out(self):
        with harness.Stub(args=["-s"]) as stub, harness.Server(stub.endpoint) as server:
            # Several clients wait for the same silent daemon side by side.
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                results = list(pool.map(lambda _: _timed_query(server.port, timeout=60), range(4)))
            for answer, elapsed in results:
                self.assertTrue(_no_info(answer), answer)
                self.assertGreater(elapsed, 12)
                self.assertLess(elapsed, 40 * harness.SLOW)


class BusyDaemon(unittest.TestCase):
    NAMES = [n for n in samples.NAMES if n != "empty.vorn"] + ["nobody.vorn"]

    def check_many(self, stub_args, count=300):
        with harness.Stub(args=stub_args + ["-q"]) as stub, harness.Server(stub.endpoint) as server:
            names = [self.NAMES[i % len(self.NAMES)] for i in range(count)]
            with concurrent.futures.ThreadPoolExecutor(count) as pool:
                answers = list(pool.map(
                    lambda n: harness.query(server.port, n.encode() + b"\r\n", 60 * harness.SLOW), names))
            wrong = []
            for name, answer in zip(names, answers):
                expected = (samples.NOT_FOUND(name) if name == "nobody.vorn"
                            else samples.answer_pattern(name))
                ok = answer == expected if isinstance(expected, bytes) else expected.fullmatch(answer)
                if not ok:
                    wrong.append((name, answer[:200]))
            self.assertEqual(wrong, [])
            self.assertTrue(server.alive())

    def test_slow_daemon_many_clients_at_once(self):
        self.check_many(["-d", "50"])

    def test_replies_out_of_order_and_twice(self):
        self.check_many(["-d", "20", "-j", "80", "-D", "3"])


class ClientsLeaving(unittest.TestCase):
    def test_clients_that_leave_before_their_answer(self):
        with harness.Stub(args=["-d", "500", "-q"]) as stub, harness.Server(stub.endpoint) as server:
            for abort in (False, True):
                for _ in range(20):
                    sock = harness.connect(server.port)
                    sock.sendall(ABC)
                    if abort:
                        # A reset instead of a FIN.
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    sock.close()
            # Their answers fall due while these clients wait for theirs.
            with concurrent.futures.ThreadPoolExecutor(10) as pool:
                answers = list(pool.map(lambda _: harness.query(server.port, ABC), range(10)))
            pattern = samples.answer_pattern("abc.vorn")
            for answer in answers:
                self.assertIsNotNone(pattern.fullmatch(answer), answer)
            time.sleep(1)
            self.assertIsNotNone(pattern.fullmatch(harness.query(server.port, ABC)))
            self.assertTrue(server.alive())
            self.assertEqual(server.terminate(signal.SIGTERM), 0)

    def test_no_descriptor_is_kept(self):
        # Every way a connection can end gives its descriptor back; a server
        # that kept one per departed client would run out in time.
        ways = [
            [ABC],                          # answered, client closes at once
            [ABC, "reset"],                 # answered, client resets
            [b"abc.vo"],                    # leaves mid-line
            [b"\r\n"],                      # empty line
            [b"abc.vorn\r\n", "wait"],      # reads its answer, stays open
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
            self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(harness.query(server.port, ABC)))


if __name__ == "__main__":
    unittest.main()
