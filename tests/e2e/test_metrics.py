"""The metrics listener (-M) as monitoring reads it: promtool on what /metrics
serves in the text format, Debian's Prometheus scraping it (OpenMetrics, as
Prometheus asks) and queried through its HTTP API while queries come in and
the daemon goes away and comes back, /health for a balancer, and the
listener's own cap against a crowd and slow readers while WHOIS clients keep
being answered. Everything on loopback; every process and folder is ended
and removed in a finally."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import harness

PROMTOOL = shutil.which("promtool")
PROMETHEUS = shutil.which("prometheus")
INSTALL = "(Debian's prometheus package: scripts/install-deps.sh installs it)"
CAP = 8  # MetricsLimits::maxConnections


def http(port, path, headers=(), method="GET", timeout=10):
    """One request on its own connection: (status, {header: value}, body as text)."""
    status, fields, body = harness.http(port, path, method=method, headers=headers, timeout=timeout)
    return status, fields, body.decode()


def sample(text, name):
    """The value of the sample line `name` (with its labels) in an exposition."""
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[-1])
    raise AssertionError("no sample %s" % name)


def metrics_port(server):
    found = server.wait_for_line(r"^serving metrics on 127\.0\.0\.1:(\d+)$")
    if not found:
        raise AssertionError("no metrics line: %s" % server.stdout_lines())
    return int(found.group(1))


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout * harness.SLOW
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("not within %s s: %s" % (timeout, what))
        time.sleep(0.1)


def whois_answered(port):
    started = time.monotonic()
    answer = harness.query(port, b"abc.vorn\r\n", timeout=10)
    return answer.startswith(b"; entry 0 for abc.vorn"), time.monotonic() - started


class Exposition(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stub = harness.Stub()
        cls.server = harness.Server(cls.stub.endpoint,
                                    ["-W", "127.0.0.1:%d" % harness.free_port(), "-M", "127.0.0.1:0"])
        cls.port = metrics_port(cls.server)
        # /health says 503 until the daemon's link is up, which under an
        # emulator takes a while after the ports answer.
        wait_until(lambda: http(cls.port, "/health")[0] == 200, 10, "the daemon connected")

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.stub.__exit__()

    def test_promtool_finds_nothing_to_say(self):
        self.assertIsNotNone(PROMTOOL, "promtool is not installed " + INSTALL)
        harness.query(self.server.port, b"abc.vorn\r\n")
        status, fields, body = http(self.port, "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(fields["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        self.assertEqual(fields["cache-control"], "no-store")
        checked = subprocess.run([PROMTOOL, "check", "metrics"], input=body.encode(), capture_output=True,
                                 timeout=30)
        self.assertEqual(checked.returncode, 0, checked.stdout.decode() + checked.stderr.decode())
        self.assertEqual(checked.stdout + checked.stderr, b"")
        self.assertGreaterEqual(sample(body, 'vorn_whoisd_whois_queries_total{outcome="records"}'), 1)
        self.assertIn('vorn_whoisd_answer_duration_seconds_count{front="rdap"}', body)

    def test_openmetrics_when_asked(self):
        accept = "Accept: application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5"
        status, fields, body = http(self.port, "/metrics", [accept])
        self.assertEqual(status, 200)
        self.assertEqual(fields["content-type"], "application/openmetrics-text; version=1.0.0; charset=utf-8")
        self.assertTrue(body.endswith("\n# EOF\n"))
        self.assertIn("# TYPE vorn_whoisd_whois_queries counter\n", body)

    def test_health_paths_and_methods(self):
        cases = [
            ("GET", "/health", 200, "serving\n"),
            ("HEAD", "/health", 200, ""),
            ("GET", "/nothing", 404, None),
            ("GET", "/metrics/", 404, None),
            ("POST", "/metrics", 405, None),
            ("DELETE", "/health", 405, None),
        ]
        for method, path, want, body in cases:
            status, fields, text = http(self.port, path, method=method)
            self.assertEqual(status, want, (method, path))
            if body is not None:
                self.assertEqual(text, body, (method, path))
            if want == 405:
                self.assertEqual(fields["allow"], "GET, HEAD")


class Startup(unittest.TestCase):
    def test_a_bad_address_stops_start_up(self):
        for address, why in [("127.0.0.1", "no port"), ("127.0.0.1:no-such-service", "")]:
            status, out, err = harness.run([harness.WHOISD, "-P", "0", "-M", address])  # run() adds the emulator
            self.assertEqual(status, 1, err)
            self.assertTrue(err.startswith("-M: "), err)
            self.assertIn(why, err)

    def test_off_unless_asked(self):
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            harness.query(server.port, b"abc.vorn\r\n")
            self.assertFalse(any("metrics" in line for line in server.stdout_lines()))


class Draining(unittest.TestCase):
    def test_health_says_stopping_during_the_drain(self):
        with harness.Stub() as stub, harness.Server(stub.endpoint, ["-M", "127.0.0.1:0"]) as server:
            port = metrics_port(server)
            # A client that has not sent its line yet keeps the drain going.
            with harness.connect(server.port) as waiting:
                time.sleep(0.1)
                server.send_signal(signal.SIGTERM)
                status, _, body = wait_until(lambda: self.checked(port), 2, "/health during the drain")
                self.assertEqual((status, body), (503, "stopping\n"))
                waiting.sendall(b"abc.vorn\r\n")
                self.assertTrue(harness.read_all(waiting, 5).startswith(b"; entry 0 for abc.vorn"))
            self.assertEqual(server.wait(10), 0)

    def checked(self, port):
        answer = http(port, "/health")
        return answer if answer[0] == 503 else None


class Prometheus:
    """Debian's Prometheus on loopback, scraping one target every 200 ms (2 s
    under an emulator) into a storage folder of its own, removed with it."""

    def __init__(self, target):
        self.folder = tempfile.mkdtemp(prefix="vorn-prometheus-", dir="/tmp")
        self.process = None
        try:
            config = os.path.join(self.folder, "prometheus.yml")
            with open(config, "w") as out:
                # Under an emulator the server answers more slowly: so much longer.
                interval = "%dms" % (200 * harness.SLOW)
                out.write("global:\n  scrape_interval: %s\n  scrape_timeout: %s\n"
                          "scrape_configs:\n  - job_name: vorn\n    static_configs:\n"
                          "      - targets: ['127.0.0.1:%d']\n" % (interval, interval, target))
            for _ in range(5):
                self.port = harness.free_port()
                self.process = subprocess.Popen(
                    [PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(self.folder, "data"),
                     "--web.listen-address=127.0.0.1:%d" % self.port, "--log.level=warn"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if self._ready(30):
                    return
                self.process.kill()
                self.process.wait()
            raise RuntimeError("prometheus did not start: %s" % self.process.stderr.read().decode())
        except BaseException:
            self.close()
            raise

    def _ready(self, timeout):
        deadline = time.monotonic() + timeout * harness.SLOW
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % self.port, timeout=2) as answer:
                    if answer.status == 200:
                        return True
            except OSError:
                time.sleep(0.1)
        return False

    def api(self, path, **params):
        url = "http://127.0.0.1:%d/api/v1/%s?%s" % (self.port, path, urllib.parse.urlencode(params))
        with urllib.request.urlopen(url, timeout=10) as answer:
            reply = json.load(answer)
        assert reply["status"] == "success", reply
        return reply["data"]

    def value(self, query):
        """The one value `query` gives now, or None when it gives none."""
        result = self.api("query", query=query)["result"]
        return float(result[0]["value"][1]) if result else None

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None and self.process.stderr:
            self.process.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Scraped(unittest.TestCase):
    def test_prometheus_follows_the_server(self):
        self.assertIsNotNone(PROMETHEUS, "prometheus is not installed " + INSTALL)
        with harness.Stub() as stub, harness.Server(stub.endpoint, ["-M", "127.0.0.1:0"]) as server:
            port = metrics_port(server)
            prometheus = Prometheus(port)
            try:
                self.follow(prometheus, stub, server, port)
            finally:
                prometheus.close()

    def follow(self, prometheus, stub, server, port):
        records = 'vorn_whoisd_whois_queries_total{outcome="records"}'
        before = wait_until(lambda: prometheus.value(records) is not None, 30, "a first scrape")
        before = prometheus.value(records)
        # Scraped cleanly, in the format Prometheus asked for.
        target = prometheus.api("targets")["activeTargets"][0]
        self.assertEqual((target["health"], target["lastError"]), ("up", ""))

        for _ in range(5):
            self.assertTrue(whois_answered(server.port)[0])
        wait_until(lambda: (prometheus.value(records) or 0) >= before + 5, 30, "the counter up by 5")

        limit = prometheus.value("vorn_whoisd_daemon_concurrency_limit")
        self.assertIsNotNone(limit)
        self.assertGreaterEqual(limit, 2)  # never below the floor
        self.assertLessEqual(limit, 1024)
        self.assertEqual(prometheus.value("vorn_whoisd_daemon_connected"), 1)
        self.assertGreaterEqual(prometheus.value('vorn_whoisd_answer_duration_seconds_count{front="whois"}'), 5)

        # The daemon away: /health says so at once, and Prometheus sees it.
        self.assertEqual(http(port, "/health")[0], 200)
        stub.stop()
        wait_until(lambda: http(port, "/health")[0] == 503, 15, "/health 503 with the daemon away")
        self.assertEqual(http(port, "/health")[2], "the daemon is not connected\n")
        wait_until(lambda: prometheus.value("vorn_whoisd_daemon_connected") == 0, 30, "connected 0 scraped")
        # ... and back.
        stub.start()
        wait_until(lambda: http(port, "/health")[0] == 200, 15, "/health 200 with the daemon back")
        wait_until(lambda: prometheus.value("vorn_whoisd_daemon_connected") == 1, 30, "connected 1 scraped")
        self.assertTrue(whois_answered(server.port)[0])


class Crowded(unittest.TestCase):
    """A crowd on the metrics port takes its slots, never WHOIS's."""

    @classmethod
    def setUpClass(cls):
        cls.stub = harness.Stub()
        cls.server = harness.Server(cls.stub.endpoint, ["-M", "127.0.0.1:0"])
        cls.port = metrics_port(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.stub.__exit__()

    def closed_without_answer(self, sock):
        try:
            sock.settimeout(5 * harness.SLOW)
            return sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def test_the_cap_and_a_crowd(self):
        held = []
        baseline = self.server.open_descriptors()
        try:
            # At the cap, each further connection is closed at once, unanswered.
            for _ in range(CAP):
                held.append(socket.create_connection(("127.0.0.1", self.port), timeout=10))
            time.sleep(0.2)  # the server has taken them all
            crowd = [socket.create_connection(("127.0.0.1", self.port), timeout=10) for _ in range(200)]
            held.extend(crowd)
            for sock in crowd[:20]:
                sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: vorn\r\n\r\n")
            # Meanwhile WHOIS answers, and promptly.
            for _ in range(20):
                answered, took = whois_answered(self.server.port)
                self.assertTrue(answered)
                self.assertLess(took, 1.0 * harness.SLOW)
            for sock in crowd[:20]:
                self.assertTrue(self.closed_without_answer(sock))
            # The crowd costs the server no descriptor beyond the cap (once the
            # last WHOIS connection's close and the last refused accept are done).
            wait_until(lambda: self.server.open_descriptors() <= baseline + CAP, 2,
                       "no descriptor beyond the cap")
        finally:
            for sock in held:
                sock.close()
        # Room again once the holders leave.
        wait_until(lambda: self.scraped(), 10, "a scrape answered after the crowd")

    def scraped(self):
        try:
            return http(self.port, "/metrics", timeout=2)[0] == 200
        except (OSError, IndexError, ValueError):  # closed unanswered: still full
            return False

    def test_slow_readers_are_let_go(self):
        # Each asks for the text a hundred times and reads none of it, with
        # a small receive buffer, so the server's writes stall.
        readers = []
        try:
            for _ in range(CAP):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                sock.settimeout(10)
                sock.connect(("127.0.0.1", self.port))
                sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: vorn\r\n\r\n" * 100)
                readers.append(sock)
            started = time.monotonic()
            for _ in range(10):
                self.assertTrue(whois_answered(self.server.port)[0])
            # They hold the cap until the idle limit (10 s of no progress) ends them.
            wait_until(lambda: self.scraped(), 20, "a scrape answered once the slow readers are let go")
            self.assertGreater(time.monotonic() - started, 5)
            for _ in range(3):
                self.assertTrue(whois_answered(self.server.port)[0])
        finally:
            for sock in readers:
                sock.close()


if __name__ == "__main__":
    unittest.main()
