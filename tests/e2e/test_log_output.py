"""Standard output that nobody reads: serving goes on, the lookup lines that
do not fit are dropped and counted, and once output flows again one line
says how many went, with the lines kept in the order written."""

import re
import signal
import socket
import subprocess
import threading
import time
import unittest

import harness
import samples

# A name of 300 bytes, 256 of them shown, each as \x01: about 1 KiB a line,
# so that a few thousand fill the pipe and the server's 1 MiB for log text.
FILLER = b"\x01" * 300
QUERIES = 2500


def filler_name(i):
    return b"%05d" % i + FILLER


def wait_accepting(port, proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


def start_unread(stub):
    """A server whose standard output is a pipe nobody reads; (port, process)."""
    port = harness.free_port()
    argv = harness.command(harness.WHOISD, ["-H", "127.0.0.1", "-P", str(port), "-r", stub.endpoint])
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return port, proc


class UnreadStandardOutput(unittest.TestCase):
    def test_serving_never_waits_for_the_log(self):
        with harness.Stub() as stub:
            port, proc = start_unread(stub)
            try:
                self.assertTrue(wait_accepting(port, proc, 10 * harness.SLOW))
                worst = 0.0
                for i in range(QUERIES):
                    start = time.monotonic()
                    answer = harness.query(port, filler_name(i) + b"\r\n", timeout=10)
                    worst = max(worst, time.monotonic() - start)
                    self.assertEqual(answer, b"; no results for " + filler_name(i))
                self.assertLess(worst, 2 * harness.SLOW)

                # Output flows again: what was kept, then the count of what
                # was not, before the next line.
                lines = []
                reader = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
                reader.start()
                time.sleep(0.5)
                answer = harness.query(port, b"abc.vorn\r\n")
                self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer))
                deadline = time.monotonic() + 10 * harness.SLOW
                while time.monotonic() < deadline and not any(b"lookup name : abc.vorn" in l for l in lines):
                    time.sleep(0.05)
                text = [l.decode("ascii").rstrip("\n") for l in list(lines)]
            finally:
                proc.kill()
                proc.wait()

        self.assertEqual(text[-1], "lookup name : abc.vorn", text[-3:])
        dropped = [l for l in text if l.startswith("log: ")]
        self.assertEqual(len(dropped), 1, dropped)
        match = re.fullmatch(r"log: (\d+) lines dropped, standard output too slow", dropped[0])
        self.assertIsNotNone(match, dropped)
        self.assertEqual(text[-2], dropped[0])
        kept = [l for l in text if l.startswith("lookup name : 0")]
        self.assertEqual(len(kept) + int(match.group(1)), QUERIES)
        shown = "\\x01" * (256 - 5)
        numbers = []
        for line in kept:
            m = re.fullmatch(r"lookup name : (\d{5})" + re.escape(shown) + r"\.\.\. \(305 bytes\)", line)
            self.assertIsNotNone(m, line[:80])
            numbers.append(int(m.group(1)))
        self.assertEqual(numbers, sorted(numbers))
        self.assertEqual(numbers[0], 0)  # the first lines are the ones kept

    def test_a_stop_waits_for_standard_output_only_briefly(self):
        with harness.Stub() as stub:
            port, proc = start_unread(stub)
            try:
                self.assertTrue(wait_accepting(port, proc, 10 * harness.SLOW))
                for i in range(QUERIES):
                    harness.query(port, filler_name(i) + b"\r\n", timeout=10)
                # Nobody reads: the end waits for standard output a short
                # while (after the drain), then drops what is left.
                start = time.monotonic()
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=20 * harness.SLOW), 0)
                self.assertLess(time.monotonic() - start, 8 * harness.SLOW)
                first = proc.stdout.readline()
                self.assertTrue(first.startswith(b"looking up 127.0.0.1"), first)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()


if __name__ == "__main__":
    unittest.main()
