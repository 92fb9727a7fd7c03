"""Request shapes HTTP says a server must refuse, sent as raw bytes to
RdapServer with the fake lookup: each gets its status as our JSON error
object with the CORS headers, and none of them reaches a lookup (the fake
counts lookups). Also a CORS preflight, and an absolute-form target."""

import json
import socket
import unittest

from rdap_harness import FakeServer, parse_counts

CLOSE = b"Connection: close\r\n"

# what, raw request, status, a word of the error's description (or None)
SHAPES = [
    ("NUL in the target", b"GET /domain/both.vorn\x00.evil HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n", 400, "NUL"),
    ("control byte in the target", b"GET /domain/ab\x01c.vorn HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n", 400,
     "control"),
    ("DEL in the target", b"GET /domain/ab\x7fc.vorn HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n", 400, "control"),
    ("control byte in a header", b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nX-A: a\x01b\r\n" + CLOSE + b"\r\n",
     400, "control"),
    ("escape in a header", b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nX-A: \x1b[2J\r\n" + CLOSE + b"\r\n", 400,
     "control"),
    ("space before a header's colon", b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nX-A : b\r\n" + CLOSE + b"\r\n",
     400, "token"),
    ("HTTP/1.1 without Host", b"GET /domain/abc.vorn HTTP/1.1\r\n" + CLOSE + b"\r\n", 400, "Host"),
    ("two Host headers", b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nHost: y\r\n" + CLOSE + b"\r\n", 400, "Host"),
    ("two Content-Length headers, a second request as the body",
     b"GET /help HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 40\r\n\r\n"
     b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Content-Length"),
    ("Content-Length with Transfer-Encoding",
     b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     400, "Transfer-Encoding"),
    ("a body", b"GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 400, "body"),
    ("absolute form without an authority", b"GET http:///domain/abc.vorn HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n",
     400, "path"),
    ("absolute form of another path", b"GET http://x/ip/1.2.3.4 HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n", 404,
     None),
]


def exchange(port, raw):
    """Sends raw bytes; every byte the server writes until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        try:
            sock.sendall(raw)
        except (BrokenPipeError, ConnectionResetError):
            pass
        data = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    return data


def answers(data):
    """[(status, {header: value}, body)] of each answer in order."""
    out = []
    while data.startswith(b"HTTP/1.1 "):
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        out.append((int(lines[0].split()[1]), headers, rest[:length]))
        data = rest[length:]
    return out


class StrictHttp(unittest.TestCase):
    def test_each_shape_is_refused_with_our_error_and_no_lookup(self):
        for what, raw, status, word in SHAPES:
            with self.subTest(what), FakeServer(host="127.0.0.1") as server:
                got = answers(exchange(server.port, raw))
                counts = parse_counts(server.stop())
                # One answer, and the connection closed after it: nothing
                # after a refused head is read as a request.
                self.assertEqual([a[0] for a in got], [status])
                _, headers, body = got[0]
                self.assertEqual(headers.get("access-control-allow-origin"), "*")
                self.assertEqual(headers.get("access-control-expose-headers"), "Retry-After")
                self.assertEqual(headers.get("content-type"), "application/rdap+json")
                error = json.loads(body)
                self.assertEqual(error["errorCode"], status)
                self.assertIn("rdap_level_0", error["rdapConformance"])
                if word:
                    self.assertIn(word, " ".join(error["description"]))
                self.assertEqual(counts["lookups"], 0)

    def test_absolute_form_is_served_as_its_path(self):
        with FakeServer(host="127.0.0.1") as server:
            for target in (b"http://x/domain/abc.vorn", b"HTTP://x:8080/domain/abc.vorn?y=1"):
                with self.subTest(target=target):
                    raw = b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n"
                    got = answers(exchange(server.port, raw))
                    self.assertEqual(got[0][0], 200)
                    self.assertEqual(json.loads(got[0][2])["handle"], "abc.vorn")
            # An empty path is the page's.
            got = answers(exchange(server.port, b"GET http://x?name=abc.vorn HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n"))
            self.assertEqual((got[0][0], got[0][1]["content-type"][:9]), (200, "text/html"))
            self.assertEqual(parse_counts(server.stop())["lookups"], 2)

    def test_a_lenient_shape_still_served(self):
        # HTTP/1.0 needs no Host; a query string after the path is ignored.
        with FakeServer(host="127.0.0.1") as server:
            for raw in (b"GET /domain/abc.vorn HTTP/1.0\r\n\r\n",
                        b"GET /domain/abc.vorn?x HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n",
                        b"GET /domain/abc.vorn? HTTP/1.1\r\nHost: x\r\n" + CLOSE + b"\r\n"):
                with self.subTest(raw=raw):
                    self.assertEqual([a[0] for a in answers(exchange(server.port, raw))], [200])

    def test_preflight(self):
        with FakeServer(host="127.0.0.1") as server:
            for path, status in (("/domain/abc.vorn", 204), ("/help", 204), ("/", 204), ("/ip/1.2.3.4", 404)):
                with self.subTest(path=path):
                    raw = ("OPTIONS %s HTTP/1.1\r\nHost: x\r\nOrigin: https://example.org\r\n"
                           "Access-Control-Request-Method: GET\r\n"
                           "Access-Control-Request-Headers: x-client, accept\r\n" % path).encode() + CLOSE + b"\r\n"
                    got = answers(exchange(server.port, raw))
                    self.assertEqual(got[0][0], status)
                    headers = got[0][1]
                    self.assertEqual(headers.get("access-control-allow-origin"), "*")
                    if status == 204:
                        self.assertEqual(headers["access-control-allow-methods"], "GET, HEAD")
                        self.assertEqual(headers["access-control-allow-headers"], "x-client, accept")
                        self.assertGreater(int(headers["access-control-max-age"]), 0)
                        self.assertEqual(got[0][2], b"")
            self.assertEqual(parse_counts(server.stop())["lookups"], 0)


if __name__ == "__main__":
    unittest.main()
