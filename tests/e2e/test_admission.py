"""Admission over real sockets with the default limits: the per-address cap
and its refusal line, and the operator's one summary line a second. No
address is exempt: these clients come from loopback addresses too."""

import socket
import time
import unittest

import harness
import samples

PER_ADDRESS = 64


class PerAddressCap(unittest.TestCase):
    def test_over_its_cap_a_client_reads_the_refusal_and_others_are_served(self):
        crowded = "127.0.0.77"
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            held = [harness.connect(server.port, source=crowded) for _ in range(PER_ADDRESS)]
            try:
                for sock in held:
                    sock.sendall(b"abc.v")  # waiting for the rest of their lines
                time.sleep(0.2)
                refusal = b"; too many connections from %s, try again later" % crowded.encode()
                # It sends its line and reads: the refusal, then the end, no reset.
                self.assertEqual(harness.query(server.port, b"abc.vorn\r\n", source=crowded), refusal)
                self.assertEqual(harness.query(server.port, b"", source=crowded), refusal)
                answer = harness.query(server.port, b"abc.vorn\r\n", source="127.0.0.78")
                self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer))

                # Many refusals at once: one summary line for the second,
                # not one per connection.
                for _ in range(50):
                    self.assertEqual(harness.query(server.port, b"x\r\n", source=crowded), refusal)
                line = server.wait_for_line(r"^load: ", 5, stream="stderr")
                self.assertIsNotNone(line, server.stderr_lines())
                time.sleep(1.5)
                summaries = [l for l in server.stderr_lines() if l.startswith("load: ")]
                self.assertLessEqual(len(summaries), 3, summaries)
                self.assertEqual(sum(int(l.split("(")[1].split()[0]) for l in summaries), 52, summaries)
                # The busiest is the address holding the most connections.
                self.assertTrue(all(l.endswith("busiest %s (%d open)" % (crowded, PER_ADDRESS))
                                    for l in summaries), summaries)
                self.assertRegex(summaries[0], r"^load: refused \d+ \(\d+ over the per-address cap, "
                                               r"0 at the connection cap\), evicted 0, closed over the "
                                               r"line budget 0, over the answer budget 0, over the query budget 0, queries over the rate 0, "
                                               r"busy 0; "
                                               r"busiest 127\.0\.0\.77 \(64 open\)$")
                # Its own connections still count: once one goes, one more comes in.
                held.pop().close()
                time.sleep(0.2)
                answer = harness.query(server.port, b"abc.vorn\r\n", source=crowded)
                self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer))
            finally:
                for sock in held:
                    sock.close()


if __name__ == "__main__":
    unittest.main()
