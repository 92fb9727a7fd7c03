"""Clients that misbehave: resets before, during and after their answer,
slow readers of a large answer, and thousands of connections at once. The
server comes out unharmed and every query gets its one outcome."""

import concurrent.futures
import os
import socket
import struct
import time
import unittest

import faults_support as fs
from faults_support import harness, samples


class ClientResets(unittest.TestCase):
    def test_resets_leave_the_server_serving(self):
        records = os.path.join(harness.private_dir(), "resets.json")
        big_name, big_answer = fs.big_records(records)
        big_line = big_name.encode() + b"\r\n"
        # A late daemon keeps answers pending while their clients reset.
        with harness.Stub(records=records, args=["-q", "-d", "200"]) as stub, \
                harness.Server(stub.endpoint) as server:
            kinds = [
                ("before its line", lambda: fs.query_reset(server.port, b"")),
                ("half a line", lambda: fs.query_reset(server.port, b"big.")),
                ("waiting for the answer", lambda: fs.query_reset(server.port, big_line)),
                ("during the answer", lambda: fs.query_reset(server.port, big_line, read=8192)),
                ("after the whole answer",
                 lambda: fs.query_reset(server.port, big_line, read=len(big_answer))),
            ]
            for label, client in kinds:
                with self.subTest(label):
                    with concurrent.futures.ThreadPoolExecutor(16) as pool:
                        for f in [pool.submit(client) for _ in range(100)]:
                            f.result()
                    self.assertTrue(server.alive())
                    self.assertEqual(harness.query(server.port, big_line, timeout=60), big_answer)
            self.assertEqual(server.stderr_lines(), [])


class BrokenPipe(unittest.TestCase):
    def test_reset_after_half_close_before_the_answer_is_written(self):
        # The client ends its sending side (the server stops reading it),
        # then resets while the late daemon still holds its answer: the
        # kernel turns the next write into EPIPE and raises SIGPIPE unless
        # the server ignores it.
        line = b"abc.vorn\r\n"

        def client():
            with harness.connect(server.port) as sock:
                sock.sendall(line)
                sock.shutdown(socket.SHUT_WR)
                time.sleep(0.05)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

        with harness.Stub(args=["-q", "-d", "300"]) as stub, harness.Server(stub.endpoint) as server:
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                for f in [pool.submit(client) for _ in range(16)]:
                    f.result()
            time.sleep(1)
            self.assertTrue(server.alive(), server.stderr_lines())
            self.assertEqual(fs.classify("abc.vorn", harness.query(server.port, line)), "answer")


class SlowReaders(unittest.TestCase):
    def test_large_answer_reaches_slow_readers_whole(self):
        records = os.path.join(harness.private_dir(), "slow.json")
        big_name, big_answer = fs.big_records(records)
        # Many times the slow readers' 4 KiB window.
        self.assertGreater(len(big_answer), 25_000)
        line = big_name.encode() + b"\r\n"
        with harness.Stub(records=records, args=["-q"]) as stub, \
                harness.Server(stub.endpoint) as server:
            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                slow = [pool.submit(fs.slow_read, server.port, line) for _ in range(5)]
                # The loop keeps serving others meanwhile.
                quick = pool.submit(harness.query, server.port, line, 60)
                self.assertEqual(quick.result(), big_answer)
                for f in slow:
                    self.assertEqual(f.result(), big_answer)


class Burst(unittest.TestCase):
    def test_thousands_at_once_all_answered(self):
        count = 3000
        names = samples.NAMES + ["unknown.vorn"]
        with harness.Stub(args=["-q"]) as stub, harness.Server(stub.endpoint) as server:
            payloads = [(names[i % len(names)] + "\r\n").encode() for i in range(count)]
            results = fs.burst(server.port, payloads, timeout=180)
            tally = fs.Tally()
            for payload, answer in zip(payloads, results):
                name = payload[:-2].decode()
                tally.add(fs.classify(name, answer), (name, answer))
            self.assertEqual(tally.total(), count)
            self.assertEqual(tally.counts["answer"], count, tally)
            self.assertTrue(server.alive())


def _outcome_of_idle(sock):
    """An idle client the server closed at once, or else one it serves."""
    sock.settimeout(0.5)
    try:
        if sock.recv(1) == b"":
            return "closed"
    except socket.timeout:
        pass
    except OSError:
        return "closed"
    try:
        sock.sendall(b"abc.vorn\r\n")
        return fs.classify("abc.vorn", harness.read_all(sock, timeout=60))
    except OSError:
        return "reset"


class ShortOfDescriptors(unittest.TestCase):
    IDLE = 100

    def _at_the_limit(self, check):
        with harness.Stub(args=["-q"]) as stub, fs.fd_limit(64), \
                harness.Server(stub.endpoint) as server:
            self.assertEqual(fs.classify("abc.vorn", harness.query(server.port, b"abc.vorn\r\n")),
                             "answer")
            idle = [harness.connect(server.port) for _ in range(self.IDLE)]
            try:
                check(server, idle)
            finally:
                for sock in idle:
                    sock.close()

    def test_every_client_over_the_limit_has_one_outcome_and_serving_goes_on(self):
        def check(server, idle):
            # Let the server take in all it can before looking.
            time.sleep(2 * harness.SLOW)
            tally = fs.Tally()
            for sock in idle:
                tally.add(_outcome_of_idle(sock))
            self.assertEqual(tally.total(), self.IDLE)
            self.assertEqual(tally.counts["answer"] + tally.counts["closed"], self.IDLE, tally)
            self.assertGreater(tally.counts["closed"], 0, tally)  # the limit was reached
            self.assertTrue(server.alive())

        self._at_the_limit(check)

    def test_serves_again_once_descriptors_are_free(self):
        def check(server, idle):
            time.sleep(1 * harness.SLOW)
            for sock in idle:
                sock.close()
            # Closed clients free their descriptors as the server sees them go.
            tally = fs.Tally()
            for _ in range(20):
                tally.add(fs.classify("abc.vorn", harness.query(server.port, b"abc.vorn\r\n", 60)))
            self.assertEqual(tally.counts["answer"], 20, tally)
            self.assertTrue(server.alive())

        self._at_the_limit(check)


if __name__ == "__main__":
    unittest.main()
