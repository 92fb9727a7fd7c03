"""SIGUSR1: the statistics block on standard output, in one piece, and the
server serving on as before."""

import re
import signal
import time
import unittest

import harness
import samples

BLOCK = [
    r"stats: up \d+d \d\d:\d\d:\d\d, resident memory (\d+) KiB",
    r"stats: connections accepted \d+, open \d+, most at once \d+",
    r"stats: queries \d+, over the rate \d+, other form looked up \d+, found \d+",
    r"stats: answers \d+: records \d+, no results \d+, cannot find info \d+, exception \d+",
    r"stats: answers without records, the name known \d+, the name service busy \d+",
    r"stats: answer time (none yet|p50 (%s), p99 (%s), max (%s))" % ((r"[\d.]+ m?s",) * 3),
    r"stats: unanswered, the client's doing \d+: empty line \d+, line too long \d+, client gone \d+",
    r"stats: unanswered, over a limit \d+: idle \d+, write limit \d+, evicted \d+, refused \d+",
    r"stats: daemon (connected|not connected), reconnections \d+, replies too large \d+",
    r"stats: daemon requests sent \d+; failed: refused \d+, timed out \d+, no connection \d+",
    r"stats: daemon requests resent \d+; failed: reply over the transport bound \d+",
    r"stats: daemon requests at once: limit \d+, in flight \d+, waiting their turn \d+",
]


def seconds(text):
    number, unit = text.split(" ")
    return float(number) * {"ms": 1e-3, "s": 1.0}[unit]


class _Blocks:
    def blocks(self):
        lines = self.server.stdout_lines()
        starts = [i for i, line in enumerate(lines) if line.startswith("stats: up ")]
        return [lines[i:i + len(BLOCK)] for i in starts]

    def wait_for_blocks(self, count, timeout=5):
        deadline = time.monotonic() + timeout * harness.SLOW
        while time.monotonic() < deadline:
            blocks = self.blocks()
            if len(blocks) >= count and len(blocks[-1]) == len(BLOCK):
                return blocks
            time.sleep(0.02)
        return self.blocks()


class Statistics(_Blocks, harness.ServedTestCase):
    # The query before each signal, in the second round, shows the server
    # went on serving after the first block.
    def test_each_signal_writes_one_whole_block(self):
        for round in (1, 2):
            answer = harness.query(self.server.port, b"abc.vorn\r\n")
            self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)
            self.server._process.proc.send_signal(signal.SIGUSR1)
            blocks = self.wait_for_blocks(round)
            self.assertEqual(len(blocks), round, self.server.stdout_lines())
            block = blocks[-1]
            self.assertEqual(len(block), len(BLOCK), block)
            for line, pattern in zip(block, BLOCK):
                self.assertRegex(line, "^" + pattern + "$")
            kib = int(re.fullmatch(BLOCK[0], block[0]).group(1))
            self.assertTrue(1024 <= kib <= 1024 * 1024, block[0])
        self.assertTrue(self.server.alive())


class Counting(_Blocks, harness.ServedTestCase):
    """A server of its own, so that every count is known."""

    def test_counts_of_one_of_each(self):
        # Known at once; known only in its other form; unknown in both forms
        # (two owners requests, then "; no results"); known without records
        # (nothing at all); an empty line. With the connection the harness
        # made to see the server accept, 6 accepted.
        for name, pattern in (("abc.vorn", "; entry 0 for abc.vorn"), ("empty.vorn", ""),
                              ("xn--hllo-bpa.vorn", "; no results for xn--hllo-bpa.vorn; showing"),
                              ("xn--nxasmm1c.vorn", "; no results for xn--nxasmm1c.vorn")):
            answer = harness.query(self.server.port, name.encode() + b"\r\n").decode()
            self.assertTrue(answer.startswith(pattern), answer)
        self.assertEqual(harness.query(self.server.port, b"\r\n"), b"")
        self.server._process.proc.send_signal(signal.SIGUSR1)
        block = self.wait_for_blocks(1)[-1]
        self.assertEqual(len(block), len(BLOCK), block)
        self.assertRegex(block[1], r"^stats: connections accepted 6, open \d+, most at once \d+$")
        self.assertEqual(block[2], "stats: queries 4, over the rate 0, other form looked up 2, found 1")
        self.assertEqual(block[3], "stats: answers 4: records 2, no results 1, cannot find info 0, exception 0")
        self.assertEqual(block[4], "stats: answers without records, the name known 1, the name service busy 0")
        times = re.fullmatch(BLOCK[5], block[5])
        self.assertIsNotNone(times.group(2), block[5])
        p50, p99, longest = (seconds(times.group(i)) for i in (2, 3, 4))
        self.assertTrue(0 < p50 <= p99 <= longest < 10, block[5])
        self.assertEqual(block[6], "stats: unanswered, the client's doing 2: empty line 1, line too long 0, "
                                   "client gone 1")
        self.assertEqual(block[7], "stats: unanswered, over a limit 0: idle 0, write limit 0, evicted 0, refused 0")
        self.assertEqual(block[8], "stats: daemon connected, reconnections 0, replies too large 0")
        self.assertRegex(block[9], r"^stats: daemon requests sent \d+; failed: refused 0, timed out 0, "
                                   r"no connection 0$")
        self.assertEqual(block[10], "stats: daemon requests resent 0; failed: reply over the transport bound 0")



class DaemonState(_Blocks, harness.ServedTestCase):
    """The daemon's line follows the link: lost when the daemon stops, back
    (one reconnection) when it starts again at the same endpoint."""

    def daemon_line(self, wanted, timeout=20):
        deadline = time.monotonic() + timeout * harness.SLOW
        line = None
        while time.monotonic() < deadline:
            count = len(self.blocks())
            self.server._process.proc.send_signal(signal.SIGUSR1)
            blocks = self.wait_for_blocks(count + 1)
            line = blocks[-1][8] if blocks and len(blocks[-1]) == len(BLOCK) else None
            if line == wanted:
                return line
            time.sleep(0.1)
        return line

    def test_lost_and_back(self):
        self.assertEqual(self.daemon_line("stats: daemon connected, reconnections 0, replies too large 0"),
                         "stats: daemon connected, reconnections 0, replies too large 0")
        self.stub.stop()
        self.assertEqual(self.daemon_line("stats: daemon not connected, reconnections 0, replies too large 0"),
                         "stats: daemon not connected, reconnections 0, replies too large 0")
        self.stub.start()
        self.assertEqual(self.daemon_line("stats: daemon connected, reconnections 1, replies too large 0"),
                         "stats: daemon connected, reconnections 1, replies too large 0")
        answer = harness.query(self.server.port, b"abc.vorn\r\n")
        self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)


if __name__ == "__main__":
    unittest.main()
