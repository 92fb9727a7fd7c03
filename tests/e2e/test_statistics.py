"""SIGUSR1: the statistics block on standard output, in one piece, and the
server serving on as before."""

import re
import signal
import time
import unittest

import harness
import samples

BLOCK = [
    r"stats: up \d+d \d\d:\d\d:\d\d",
    r"stats: queries \d+, over the rate \d+",
    r"stats: answers \d+: records \d+, no results \d+, cannot find info \d+, exception \d+",
    r"stats: closed without an answer \d+: empty line \d+, line too long \d+, idle \d+, evicted \d+, "
    r"refused \d+, write limit \d+, client gone \d+",
    r"stats: connections open \d+, most at once \d+",
    r"stats: daemon requests sent \d+, failed \d+, timed out \d+",
    r"stats: resident memory (\d+) KiB",
]


class Statistics(harness.ServedTestCase):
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
            kib = int(re.fullmatch(BLOCK[-1], block[-1]).group(1))
            self.assertTrue(1024 <= kib <= 1024 * 1024, block[-1])
        self.assertTrue(self.server.alive())


if __name__ == "__main__":
    unittest.main()
