"""One address pipelining HTTP requests as fast as it can, on 4 keep-alive
connections with 100 requests in flight on each, beside a WHOIS client and an
RDAP client from other addresses: the loop keeps turning for them (every
answer comes, the slowest within a bound), and the pipeliner is held to its
address's query rate (page, /help and error answers take a token too)."""

import multiprocessing
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

SECONDS = 4
PIPELINER = "127.0.0.40"


def pipeliner(port, path, seconds, counts):
    """Keeps 100 requests in flight on one connection; counts answers by status."""
    end = time.monotonic() + seconds
    request = ("GET %s HTTP/1.1\r\nHost: vorn\r\n\r\n" % path).encode()
    got = {}
    while time.monotonic() < end:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(PIPELINER, 0))
        except OSError:
            time.sleep(0.05)
            continue
        sock.sendall(request * 100)
        buffered = b""
        try:
            while time.monotonic() < end:
                data = sock.recv(1 << 20)
                if not data:
                    break
                buffered += data
                statuses = re.findall(rb"HTTP/1\.1 (\d{3}) ", buffered)
                for status in statuses:
                    got[int(status)] = got.get(int(status), 0) + 1
                if statuses:
                    buffered = buffered[buffered.rfind(b"HTTP/1.1 ") + 12:]
                    sock.sendall(request * len(statuses))
        except OSError:
            pass
        sock.close()
    counts.put(got)


def whois_client(port, seconds, results):
    worst, asked, answered = 0.0, 0, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked += 1
        start = time.monotonic()
        try:
            answer = harness.query(port, b"abc.vorn\r\n", timeout=5, source="127.0.0.41")
            answered += answer.startswith(b"; ") or b"abc.vorn" in answer
        except OSError:
            pass
        worst = max(worst, time.monotonic() - start)
        time.sleep(0.05)
    results.put(("whois", asked, answered, worst))


def rdap_client(port, seconds, results):
    worst, asked, answered = 0.0, 0, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked += 1
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.0.42", 0)) as sock:
                sock.sendall(b"GET /domain/abc.vorn HTTP/1.1\r\nHost: vorn\r\nConnection: close\r\n\r\n")
                answered += harness.read_all(sock, 5).startswith(b"HTTP/1.1 200 ")
        except OSError:
            pass
        worst = max(worst, time.monotonic() - start)
        time.sleep(0.05)
    results.put(("rdap", asked, answered, worst))


class Pipelining(unittest.TestCase):
    def test_a_pipelining_address_neither_stalls_others_nor_escapes_its_rate(self):
        for path in ("/help", "/domain/abc.vorn"):
            with self.subTest(path=path), harness.Stub() as stub:
                http = harness.free_port()
                with harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http]) as server:
                    counts, results = multiprocessing.Queue(), multiprocessing.Queue()
                    procs = [multiprocessing.Process(target=pipeliner, args=(http, path, SECONDS, counts))
                             for _ in range(4)]
                    procs += [multiprocessing.Process(target=whois_client, args=(server.port, SECONDS, results)),
                              multiprocessing.Process(target=rdap_client, args=(http, SECONDS, results))]
                    for proc in procs:
                        proc.start()
                    statuses = {}
                    for _ in range(4):
                        for status, n in counts.get(timeout=60).items():
                            statuses[status] = statuses.get(status, 0) + n
                    legit = [results.get(timeout=60) for _ in range(2)]
                    for proc in procs:
                        proc.join(10)
                for who, asked, answered, worst in legit:
                    self.assertEqual(answered, asked, who)
                    self.assertLess(worst, 1.0 * harness.SLOW, who)
                # The burst (300) and the refill (150 a second) bound what
                # the address gets; the rest are 429.
                self.assertLess(statuses.get(200, 0), 300 + 150 * (SECONDS + 2), statuses)
                self.assertGreater(statuses.get(429, 0), statuses.get(200, 0), statuses)


if __name__ == "__main__":
    unittest.main()
