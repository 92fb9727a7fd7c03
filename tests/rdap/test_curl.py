"""curl against RdapServer on a real loop with the fake lookup: every status,
its headers, and the JSON checked against RFC 9083's required members."""

import json
import socket
import time
import unittest

from rdap_harness import FakeServer, curl, parse_counts, rdap_shape_problems

RDAP = "application/rdap+json"

# path, status, Retry-After or None, what the body must hold (a substring of it)
CASES = [
    ("/domain/abc.vorn", 200, None, b'"address":"pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn"'),
    ("/domain/sync.vorn", 200, None, b'"handle":"sync.vorn"'),
    ("/domain/slow.vorn", 200, None, b'"handle":"slow.vorn"'),
    ("/domain/b%C3%BCcher.vorn", 200, None, b'"ldhName":"xn--bcher-kva.vorn"'),
    ("/domain/xn--bcher-kva.vorn", 200, None, '"unicodeName":"bücher.vorn"'.encode()),
    ("/domain/empty.vorn", 200, None, b'"vorn_records":[]'),
    ("/domain/nosuch.vorn", 404, None, b'"errorCode":404'),
    ("/domain/away.vorn", 503, "10", b'"errorCode":503'),
    ("/domain/busy.vorn", 503, "2", b'busy'),
    ("/domain/broken.vorn", 502, None, b'reply nested deeper than 64'),
    ("/domain/a%00b", 400, None, b'control character'),
    ("/domain/%FF", 400, None, b'not UTF-8'),
    ("/domain/", 400, None, b'No name'),
    ("/help", 200, None, b'"notices"'),
    ("/ip/192.0.2.1", 404, None, b'"errorCode":404'),
    ("/domain/" + "a" * 3000, 414, None, b'"errorCode":414'),
]


class Statuses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FakeServer()

    @classmethod
    def tearDownClass(cls):
        counts = parse_counts(cls.server.stop())
        # Every admitted connection was released, every lookup answered.
        assert counts["admitted"] == counts["released"], counts

    def check_answer(self, status, headers, body, want_status, retry=None):
        self.assertEqual(status, want_status, body)
        self.assertEqual(headers.get("access-control-allow-origin"), "*")
        self.assertEqual(headers.get("retry-after"), retry)
        if headers.get("content-type") == RDAP:
            obj = json.loads(body)
            self.assertEqual(rdap_shape_problems(obj), [], obj)
            if want_status >= 400:
                self.assertEqual(obj["errorCode"], want_status)

    def test_every_status_over_ipv4_and_ipv6(self):
        for host in ("127.0.0.1", "[::1]"):
            for path, want, retry, needle in CASES:
                with self.subTest(host=host, path=path[:40]):
                    status, headers, body = curl([self.server.url(path, host)])
                    self.check_answer(status, headers, body, want, retry)
                    self.assertEqual(headers.get("content-type"), RDAP)
                    self.assertIn(needle, body)

    def test_rate_and_method_and_header_bounds(self):
        status, headers, body = curl(["--interface", "127.0.0.2", self.server.url("/domain/abc.vorn")])
        self.check_answer(status, headers, body, 429, "2")
        # Behind a trusted proxy the rate counts the client it names.
        status, headers, body = curl(["-H", "X-Forwarded-For: 192.0.2.9, 127.0.0.2",
                                      self.server.url("/domain/abc.vorn")])
        self.check_answer(status, headers, body, 429, "2")
        status, headers, body = curl(["-H", "X-Forwarded-For: 127.0.0.2, 192.0.2.9",
                                      self.server.url("/domain/abc.vorn")])
        self.check_answer(status, headers, body, 200)
        # From a peer not named a trusted proxy the header is ignored: it
        # can neither spend 127.0.0.2's rate nor escape its own.
        status, headers, body = curl(["--interface", "127.0.0.5", "-H", "X-Forwarded-For: 127.0.0.2",
                                      self.server.url("/domain/abc.vorn")])
        self.check_answer(status, headers, body, 200)
        status, headers, body = curl(["--interface", "127.0.0.2", "-H", "X-Forwarded-For: 192.0.2.9",
                                      self.server.url("/domain/abc.vorn")])
        self.check_answer(status, headers, body, 429, "2")
        for method in ("POST", "PUT", "DELETE"):
            status, headers, body = curl(["-X", method, self.server.url("/domain/abc.vorn")])
            self.check_answer(status, headers, body, 405)
            self.assertEqual(headers.get("allow"), "GET, HEAD")
        status, headers, body = curl(["-H", "X-Big: " + "a" * 5000, self.server.url("/help")])
        self.check_answer(status, headers, body, 431)
        # A body is refused before it is read.
        status, headers, body = curl(["-X", "GET", "-d", "x=1", self.server.url("/domain/abc.vorn")])
        self.check_answer(status, headers, body, 400)

    def test_head_and_page(self):
        status, headers, body = curl(["-I", self.server.url("/domain/abc.vorn")])
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers.get("content-type"), RDAP)
        self.assertGreater(int(headers["content-length"]), 100)
        status, headers, body = curl([self.server.url("/?name=abc.vorn")])
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"))
        self.assertIn(b"/domain/", body)
        self.assertLess(len(body), 8192)
        self.assertNotIn(b"http://", body.replace(b"http://www.w3.org", b""))
        self.assertNotIn(b"https://", body)

    def test_refused_admission_gets_no_answer(self):
        status, _, body = curl(["--interface", "127.0.0.3", self.server.url("/help")])
        self.assertIsNone(status)
        self.assertEqual(body, b"")

    def test_oversized_requests_are_answered_by_the_library_and_closed(self):
        # A header of 1 MB and a request line of 20 KB: over the connection's
        # memory, the library answers and closes (without our CORS header).
        for request, want in ((b"GET /help HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n", 431),
                              (b"GET /domain/" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414)):
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
                try:
                    s.sendall(request)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                answer = b""
                try:
                    while chunk := s.recv(65536):
                        answer += chunk
                except ConnectionResetError:
                    pass
                self.assertTrue(answer.startswith(b"HTTP/1.1 %d" % want), answer[:80])


class KeepAlive(unittest.TestCase):
    def test_requests_per_connection_and_idle_bound(self):
        with FakeServer(host="127.0.0.1", idle=1, max_requests=3) as server:
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                # Pipelined: three requests in one write, answered in order;
                # the third says Connection: close and the server closes.
                s.sendall(b"".join(b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\n\r\n" for _ in range(3)))
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
                self.assertEqual(data.count(b"HTTP/1.1 200 OK"), 3)
                self.assertEqual(data.count(b"Connection: close"), 1)
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                start = time.monotonic()
                s.sendall(b"GET /help HTTP/1.1\r\nHost: x\r\n\r\n")
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
                took = time.monotonic() - start
                self.assertIn(b"HTTP/1.1 200 OK", data)
                self.assertGreater(took, 0.9)  # kept open for the idle bound (1 s) ...
                self.assertLess(took, 5)       # ... and closed after it
            counts = parse_counts(server.stop())
            self.assertEqual(counts["admitted"], 2)
            self.assertEqual(counts["released"], 2)
            self.assertEqual(counts["answered"], 4)


if __name__ == "__main__":
    unittest.main()
