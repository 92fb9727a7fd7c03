"""Line framing and connection handling over real sockets."""

import socket
import time
import unittest

import harness
import samples

LONG = 65536


def _staged(port, steps, timeout=30):
    """Runs steps on one connection: bytes are sent, numbers are pauses,
    "shut" half-closes. Returns everything received until the server closes."""
    with harness.connect(port, timeout) as sock:
        for step in steps:
            if isinstance(step, bytes):
                sock.sendall(step)
            elif step == "shut":
                sock.shutdown(socket.SHUT_WR)
            else:
                time.sleep(step)
        return harness.read_all(sock, timeout)


class Framing(harness.ServedTestCase):
    def sentinel(self):
        """Queries a fresh unknown name and waits for its log line: every line
        caused before it has then been read."""
        name = b"sentinel-%d.vorn" % time.monotonic_ns()
        self.assertEqual(harness.query(self.server.port, name + b"\r\n"), samples.NOT_FOUND(name))
        line = "lookup name : " + name.decode()
        self.assertTrue(self.server.wait_for_line("^" + line + "$", 10))
        return self.server.stdout_lines().index(line)

    def lookups_after(self, count, action):
        """Runs action; returns its result and the "lookup name" lines it caused."""
        first = self.sentinel()
        result = action()
        last = self.sentinel()
        lines = [l for l in self.server.stdout_lines()[first + 1:last] if l.startswith("lookup name")]
        self.assertEqual(len(lines), count, lines)
        return result, lines

    def test_lines_that_give_the_abc_answer(self):
        cases = {
            "one write": [b"abc.vorn\r\n"],
            "split with pauses": [b"ab", 0.2, b"c.v", 0.2, b"orn\r", 0.2, b"\n"],
            "one byte at a time": [bytes([c]) for c in b"abc.vorn\r\n"],
            "bare LF": [b"abc.vorn\n"],
            "half-closed right after the line": [b"abc.vorn\r\n", "shut"],
            "bytes after the line in the same write": [b"abc.vorn\r\n" + b"more.vorn\r\n" * 400],
            "bytes after the line, later": [b"abc.vorn\r\n", 0.1, b"x" * 3000, "shut"],
        }
        for label, steps in cases.items():
            with self.subTest(label):
                answer, lines = self.lookups_after(1, lambda: _staged(self.server.port, steps))
                self.assertRegex(answer, samples.answer_pattern("abc.vorn"))
                self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer))
                self.assertEqual(lines, ["lookup name : abc.vorn"])

    def test_lines_closed_without_answer(self):
        cases = {
            "CR LF alone": [b"\r\n"],
            "LF alone": [b"\n"],
            "EOF before the line": [b"abc.vorn", "shut"],
            "EOF at once": ["shut"],
            "65,536 bytes without LF": [b"a" * LONG],
            "65,536 bytes in pieces": [b"a" * 30000, 0.05, b"a" * 30000, 0.05, b"a" * 5536],
        }
        for label, steps in cases.items():
            with self.subTest(label):
                def closed():
                    try:
                        return _staged(self.server.port, steps)
                    except ConnectionResetError:
                        # Closing on a long line may drop bytes still in
                        # flight; the client sees a reset, still no answer.
                        return b""
                answer, lines = self.lookups_after(0, closed)
                self.assertEqual(answer, b"")
                self.assertEqual(lines, [])

    def test_longest_line_is_answered(self):
        name = b"a" * (LONG - 1)
        answer = harness.query(self.server.port, name + b"\n")
        self.assertEqual(answer, samples.NOT_FOUND(name))

    def test_answer_then_fin_while_client_stays(self):
        # The server ends its side after the answer without waiting for the
        # client; read_all returns on that FIN with the socket still open.
        with harness.connect(self.server.port) as sock:
            sock.sendall(b"nobody.vorn\r\n")
            self.assertEqual(harness.read_all(sock, 10 * harness.SLOW), samples.NOT_FOUND("nobody.vorn"))


class AfterTheAnswer(unittest.TestCase):
    def test_half_closed_connection_is_released_after_5_seconds(self):
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            with harness.connect(server.port) as sock:
                sock.sendall(b"nobody.vorn\r\n")
                self.assertEqual(harness.read_all(sock, 10), samples.NOT_FOUND("nobody.vorn"))
                # Still held: what the client sends now is read and dropped.
                sock.sendall(b"more")
                time.sleep(0.5)
                sock.sendall(b"more")
                # Released: the kernel answers further bytes with a reset.
                time.sleep(8)
                with self.assertRaises((ConnectionResetError, BrokenPipeError)):
                    for _ in range(10):
                        sock.sendall(b"more")
                        time.sleep(0.1)


class IdleLimit(unittest.TestCase):
    def test_silent_clients_are_closed_after_30_seconds(self):
        # Both clients wait side by side: one sent nothing, one half a name.
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            start = time.monotonic()
            silent = harness.connect(server.port)
            partial = harness.connect(server.port)
            partial.sendall(b"abc.vo")
            for label, sock in (("nothing sent", silent), ("half a name", partial)):
                with self.subTest(label), sock:
                    self.assertEqual(harness.read_all(sock, 60), b"")
                    elapsed = time.monotonic() - start
                    self.assertGreater(elapsed, 25)
                    self.assertLess(elapsed, 45)
            self.assertFalse([l for l in server.stdout_lines() if l.startswith("lookup name")])


if __name__ == "__main__":
    unittest.main()
