"""The HTTP front end served by the server itself (-W), over the real lookup
of the stand-in daemon: every status over IPv4 and IPv6, the JSON against
the WHOIS answer for the same name, the query rate and the caps shared with
WHOIS, the daemon away or unreadable, the drain, the statistics, and the
socket passed by systemd as "rdap" beside WHOIS's."""

import json
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

import harness
import samples
import test_socket_activation as socket_activation

ACTIVATE = shutil.which("systemd-socket-activate")


http = harness.http
parse = harness.parse_http


def pipelined(port, paths, source):
    """Every request on one keep-alive connection at once: the statuses in order."""
    with harness.connect(port, 30, "127.0.0.1", source) as sock:
        requests = "".join("GET %s HTTP/1.1\r\nHost: vorn\r\n\r\n" % p for p in paths[:-1])
        requests += "GET %s HTTP/1.1\r\nHost: vorn\r\nConnection: close\r\n\r\n" % paths[-1]
        sock.sendall(requests.encode())
        data = harness.read_all(sock)
    return [int(s) for s in re.findall(rb"HTTP/1\.1 (\d{3}) ", data)]


def records_of_whois(answer):
    return answer.count(b"; entry ")


class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stub = harness.Stub()
        cls.http = harness.free_port()
        cls.server = harness.Server(cls.stub.endpoint, ["-W", "[::]:%d" % cls.http])

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.stub.__exit__()

    def test_every_status_over_ipv4_and_ipv6(self):
        long_path = "/domain/" + "a" * 3000
        big_header = ["X-Filler: " + "b" * 5000]
        cases = [
            # path, method, headers, status, what the body holds
            ("/domain/abc.vorn", "GET", [], 200, "abc.vorn"),
            ("/domain/both.vorn", "GET", [], 200, "both.vorn"),
            ("/domain/empty.vorn", "GET", [], 200, "empty.vorn"),
            ("/domain/h%C3%A9llo.vorn", "GET", [], 200, "héllo.vorn"),
            ("/domain/xn--hllo-bpa.vorn", "GET", [], 200, "héllo.vorn"),  # its other form
            ("/domain/no-such-name.vorn", "GET", [], 404, "The vorn name system knows no record"),
            ("/domain/a%00b.vorn", "GET", [], 400, "control character"),
            ("/domain/%zz", "GET", [], 400, None),
            ("/domain/abc.vorn", "DELETE", [], 405, "Only GET and HEAD"),
            (long_path, "GET", [], 414, None),
            ("/help", "GET", big_header, 431, None),
            ("/nothing/here", "GET", [], 404, "Nothing is served"),
            ("/help", "GET", [], 200, "GET /domain/NAME"),
            ("/", "GET", [], 200, "<form"),
        ]
        for host in ("127.0.0.1", "::1"):
            for path, method, headers, status, holds in cases:
                with self.subTest(host=host, path=path[:40], method=method):
                    got, fields, body = http(self.http, path, method, host=host, headers=headers)
                    self.assertEqual(got, status, body[:300])
                    if status in (414, 431) and "access-control-allow-origin" not in fields:
                        continue  # the library's own answer over the connection's memory
                    self.assertEqual(fields.get("access-control-allow-origin"), "*")
                    if holds:
                        self.assertIn(holds, body.decode("utf-8"))
                    if path == "/":
                        continue
                    self.assertEqual(fields["content-type"], "application/rdap+json")
                    answer = json.loads(body)
                    self.assertIn("rdap_level_0", answer["rdapConformance"])
                    if status >= 400:
                        self.assertEqual(answer["errorCode"], status)
                        self.assertTrue(answer["title"] and answer["description"])
                    if status == 405:
                        self.assertEqual(fields["allow"], "GET, HEAD")

    def test_domain_json_holds_what_whois_answers(self):
        for name in samples.NAMES:
            with self.subTest(name=name):
                whois = harness.query(self.server.port, name.encode() + b"\r\n")
                quoted = "".join(c if c.isascii() and c.isalnum() or c in "-." else
                                 "".join("%%%02X" % b for b in c.encode()) for c in name)
                status, _, body = http(self.http, "/domain/" + quoted)
                self.assertEqual(status, 200, body)
                answer = json.loads(body)
                self.assertEqual(answer["objectClassName"], "domain")
                self.assertEqual(len(answer["vorn_records"]), records_of_whois(whois), whois)
                for record, zb32 in zip([r for r in answer["vorn_records"] if "address" in r],
                                        re.findall(rb"current-address: (\S+)", whois)):
                    self.assertEqual(record["address"].encode(), zb32)
        self.assertTrue(self.server.wait_for_line(r"^lookup name : both\.vorn$"))

    def test_head_answers_headers_only(self):
        status, fields, body = http(self.http, "/domain/abc.vorn", "HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(fields["content-type"], "application/rdap+json")

    def test_query_rate_is_shared_with_whois(self):
        source = harness.next_source()
        # The burst is 300 queries: pipelined ones spend it faster than it refills.
        statuses = []
        while 429 not in statuses and len(statuses) < 2000:
            statuses += pipelined(self.http, ["/domain/abc.vorn"] * 99, source)
        self.assertIn(429, statuses)
        self.assertEqual(set(statuses), {200, 429})
        # Queries at once, so that the rate's refill (150 a second) cannot
        # cover them all even in a slow build.
        socks = [harness.connect(self.server.port, source=source) for _ in range(30)]
        for sock in socks:
            sock.sendall(b"abc.vorn\r\n")
        answers = [harness.read_all(sock) for sock in socks]
        for sock in socks:
            sock.close()
        self.assertIn(b"; too many queries from %s, try again later" % source.encode(), answers)
        # And the other way round: WHOIS spends it (rounds of 60 queries at
        # once, within the cap per address), then HTTP is refused.
        source = harness.next_source()
        for _ in range(20):
            socks = [harness.connect(self.server.port, source=source) for _ in range(60)]
            for sock in socks:
                sock.sendall(b"abc.vorn\r\n")
            answers = [harness.read_all(sock) for sock in socks]
            for sock in socks:
                sock.close()
            if any(a.startswith(b"; too many queries") for a in answers):
                break
        statuses = pipelined(self.http, ["/domain/abc.vorn"] * 20, source)
        self.assertIn(429, statuses)
        self.assertLessEqual(set(statuses), {200, 429})
        status, fields, _ = http(self.http, "/domain/abc.vorn", source=source)
        if status == 429:
            self.assertEqual(fields["retry-after"], "2")

    def test_connection_caps_are_shared_with_whois(self):
        source = harness.next_source()
        held = []
        try:
            # 64 from one address: the cap per address, counted over both front ends.
            for _ in range(64):
                sock = harness.connect(self.http, source=source)
                held.append(sock)
            # The HTTP library takes them as they come: wait until one answers.
            sock = held[-1]
            sock.sendall(b"GET /help HTTP/1.1\r\nHost: vorn\r\n\r\n")
            sock.settimeout(10)
            self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 200"))
            answer = harness.query(self.server.port, b"abc.vorn\r\n", source=source)
            self.assertEqual(answer, b"; too many connections from %s, try again later" % source.encode())
        finally:
            for sock in held:
                sock.close()
        deadline = time.monotonic() + 5 * harness.SLOW
        while True:
            answer = harness.query(self.server.port, b"abc.vorn\r\n", source=source)
            if not answer.startswith(b"; too many connections") or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)

    def test_statistics_count_rdap_requests(self):
        before = http(self.http, "/domain/no-such.vorn")[0]
        self.assertEqual(before, 404)
        self.server.send_signal(signal.SIGUSR1)
        self.assertTrue(self.server.wait_for_line(r"^stats: rdap answer time "))
        lines = self.server.stdout_lines()
        counts = [l for l in lines if re.match(r"stats: rdap \d", l)][-1]
        self.assertRegex(counts, r"^stats: rdap \d+: 200 \d+, 404 [1-9]\d*, 400 \d+, 429 \d+, "
                                 r"503 \d+, 502 \d+, other \d+$")
        self.assertRegex(lines[-1], r"^stats: rdap answer time p50 [\d.]+ m?s, p99 [\d.]+ m?s, max [\d.]+ m?s$")


class DaemonTrouble(unittest.TestCase):
    def test_daemon_away_is_503_with_retry_after(self):
        http_port = harness.free_port()
        with harness.Server(harness.new_endpoint(), ["-W", "127.0.0.1:%d" % http_port]):
            status, fields, body = http(http_port, "/domain/abc.vorn")
            self.assertEqual(status, 503, body)
            self.assertEqual(fields["retry-after"], "10")
            self.assertIn("cannot be asked", json.loads(body)["description"][0])

    def test_unreadable_reply_is_502(self):
        http_port = harness.free_port()
        with harness.Stub(args=["-B", "40000"]) as stub, \
                harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http_port]):
            status, _, body = http(http_port, "/domain/unknown.vorn")
            self.assertEqual(status, 502, body)
            self.assertIn("could not be read", json.loads(body)["description"][0])

    def test_drain_answers_the_request_in_flight(self):
        http_port = harness.free_port()
        with harness.Stub(args=["-d", "500"]) as stub, \
                harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http_port]) as server:
            result = {}
            thread = threading.Thread(target=lambda: result.update(answer=http(http_port, "/domain/abc.vorn")))
            thread.start()
            self.assertTrue(server.wait_for_line(r"^lookup name : abc\.vorn$"))
            # Connected before the signal, its request sent after it: still answered.
            late = harness.connect(http_port)
            time.sleep(0.1)
            server.send_signal(signal.SIGTERM)
            time.sleep(0.2)
            late.sendall(b"GET /domain/abc.vorn HTTP/1.1\r\nHost: vorn\r\nConnection: close\r\n\r\n")
            self.assertEqual(parse(harness.read_all(late))[0], 200)
            late.close()
            thread.join(10 * harness.SLOW)
            self.assertEqual(result["answer"][0], 200)
            self.assertEqual(server.wait(), 0)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", http_port), timeout=2).close()

    def test_without_w_nothing_changes(self):
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            self.assertEqual(server.stdout_lines()[:2], ["looking up 127.0.0.1... ", "bind to 127.0.0.1 on %d" % server.port])
            # The port answers a moment before the signal's handler is in
            # place (an emulator makes the moment long): ask until it is.
            for _ in range(20):
                server.send_signal(signal.SIGUSR1)
                if server.wait_for_line(r"^stats: daemon requests resent ", timeout=1):
                    break
            else:
                self.fail("no statistics block on SIGUSR1")
            time.sleep(0.2)
            self.assertFalse([l for l in server.stdout_lines() if "rdap" in l or "HTTP" in l])

    def test_bad_w_ends_start_up(self):
        busy = socket.socket()
        self.addCleanup(busy.close)
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        for where, said in (("8043", "-W: "), ("::1:8043", "-W: "), ("127.0.0.1:%d" % busy.getsockname()[1], "cannot bind")):
            with self.subTest(where=where):
                status, out, err = harness.run([harness.WHOISD, "-r", harness.new_endpoint(), "-P", "0", "-W", where])
                self.assertEqual(status, 1)
                self.assertIn(said, err)


@unittest.skipUnless(ACTIVATE, "systemd-socket-activate missing (Debian's systemd package)")
class Activated(unittest.TestCase):
    def test_whois_and_rdap_sockets_passed_by_name(self):
        with harness.Stub() as stub:
            for names in ("whois:rdap", "rdap:whois"):
                with self.subTest(names=names):
                    for _ in range(5):  # ports taken meanwhile: others
                        whois, http_port = socket_activation._listen_port(), socket_activation._listen_port()
                        first, second = (whois, http_port) if names.startswith("whois") else (http_port, whois)
                        argv = [ACTIVATE, "-l", str(first), "-l", str(second), "--fdname=" + names]
                        process = harness._Process(argv + harness.command(harness.WHOISD, ["-r", stub.endpoint]))
                        if process.err.wait_for(r"as 4\.$", 10 * harness.SLOW):
                            break
                        process.kill()
                    try:
                        for host in ("127.0.0.1", "::1"):
                            answer = harness.query(whois, b"abc.vorn\r\n", host=host)
                            self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)
                            status, _, body = http(http_port, "/domain/abc.vorn", host=host)
                            self.assertEqual(status, 200, body)
                        lines = process.out.lines()
                        self.assertIn("serving socket from systemd: [::]:%d" % whois, lines)
                        self.assertIn("serving HTTP on [::]:%d" % http_port, lines)
                    finally:
                        process.report(None)
                        process.kill()


if __name__ == "__main__":
    unittest.main()
