"""SIGTERM with several lookups in flight through both front ends: every
lookup the daemon answers within the drain (2 s) is answered with its
records, over HTTP and WHOIS alike, and the server ends with status 0; with
a daemon slower than the drain, what still waits is told the server is
going away (503 over HTTP, the restarting line over WHOIS)."""

import json
import signal
import threading
import time
import unittest

import harness
import samples
from test_rdap import http

DRAIN = 2.0
RESTARTING = b"; the server is restarting, try again later"


class Clients:
    """Lookups started side by side, each on its own thread and its own
    source address (so no address's rate or cap turns one away)."""

    def __init__(self):
        self.threads, self.results = [], {}

    def _run(self, key, ask):
        try:
            self.results[key] = (ask(), time.monotonic())
        except Exception as e:  # an unreadable answer too: reported by the test, not lost with the thread
            self.results[key] = (e, time.monotonic())

    def start(self, key, ask):
        thread = threading.Thread(target=self._run, args=(key, ask), daemon=True)
        self.threads.append(thread)
        thread.start()

    def http(self, port, name):
        source = harness.next_source()
        self.start(("http", name, source), lambda: http(port, "/domain/" + name, source=source, timeout=15))

    def whois(self, port, name):
        source = harness.next_source()
        self.start(("whois", name, source),
                   lambda: harness.query(port, name.encode() + b"\r\n", timeout=15, source=source))

    def join(self, timeout):
        end = time.monotonic() + timeout
        for thread in self.threads:
            thread.join(max(0.0, end - time.monotonic()))
        return self.results


def lookups_logged(server):
    return sum(1 for line in server.stdout_lines() if line.startswith("lookup name : "))


def wait_for_lookups(server, count, timeout=10):
    end = time.monotonic() + timeout * harness.SLOW
    while lookups_logged(server) < count and time.monotonic() < end:
        time.sleep(0.02)
    return lookups_logged(server) >= count


def warm_up(test, server, width):
    """The daemon is first given two requests at once and more as its replies
    come back: ask rounds of `width` lookups until a whole round is answered,
    so that the lookups of the test all go out together."""
    for _ in range(8):
        clients = Clients()
        for _ in range(width):
            clients.whois(server.port, "abc.vorn")
        results = clients.join(15 * harness.SLOW)
        if all(isinstance(r[0], bytes) and b"; entry 0 for abc.vorn" in r[0] for r in results.values()):
            return
    test.fail("the daemon's limit never reached %d at once" % width)


class DrainWithLookupsInFlight(unittest.TestCase):
    def start(self, stub_args):
        stub = harness.Stub(args=stub_args)
        self.addCleanup(stub.__exit__)
        http_port = harness.free_port()
        server = harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http_port])
        self.addCleanup(server.__exit__)
        return server, http_port

    def test_every_lookup_answered_within_the_drain(self):
        # Each lookup asks the daemon at most twice (owners, then an address):
        # 1 s, within the drain, but long after the signal.
        server, http_port = self.start(["-d", "500"])
        http_names = ["abc.vorn", "ABC.vorn", "mirror.vorn", "fields.vorn", "xn--bcher-kva.vorn"]
        whois_names = ["abc.vorn", "mirror.vorn"]
        warm_up(self, server, len(http_names) + len(whois_names))
        before = lookups_logged(server)
        clients = Clients()
        for name in http_names:
            clients.http(http_port, name)
        for name in whois_names:
            clients.whois(server.port, name)
        self.assertTrue(wait_for_lookups(server, before + len(http_names) + len(whois_names)))
        signalled = time.monotonic()
        server.send_signal(signal.SIGTERM)
        results = clients.join((DRAIN + 3) * harness.SLOW)
        self.assertEqual(len(results), len(http_names) + len(whois_names), results)
        for (kind, name, source), (answer, at) in results.items():
            with self.subTest(kind=kind, name=name):
                self.assertNotIsInstance(answer, Exception)
                self.assertLess(at - signalled, DRAIN + harness.SLOW)
                if kind == "whois":
                    self.assertIsNotNone(samples.answer_pattern(name).fullmatch(answer), answer)
                    continue
                status, _, body = answer
                self.assertEqual(status, 200, body[:300])
                records = json.loads(body)["vorn_records"]
                self.assertEqual(len(records), len(samples._records[name]["records"]), body[:300])
        self.assertEqual(server.wait(10), 0)
        self.assertEqual(server.stderr_lines(), [])

    def test_a_whois_query_the_daemon_does_not_answer_within_the_drain_is_told_so(self):
        # A fresh server gives the daemon two requests at once: one of each.
        server, http_port = self.start(["-d", "6000"])
        clients = Clients()
        clients.http(http_port, "abc.vorn")
        clients.whois(server.port, "mirror.vorn")
        self.assertTrue(wait_for_lookups(server, 2))
        time.sleep(0.1)
        signalled = time.monotonic()
        server.send_signal(signal.SIGTERM)
        results = clients.join((DRAIN + 3) * harness.SLOW)
        answer, at = next(r for k, r in results.items() if k[0] == "whois")
        self.assertEqual(answer, RESTARTING)
        # Told at the drain's end, not before and not much after.
        self.assertGreaterEqual(at - signalled, DRAIN - 0.2)
        self.assertLess(at - signalled, DRAIN + harness.SLOW)
        status = server.wait(10)
        self.assertLess(time.monotonic() - signalled, DRAIN + 3 * harness.SLOW)
        self.assertEqual(status, 0)
        self.assertEqual(server.stderr_lines(), [])

    # At the drain's end a lookup still waiting reads its 503 before the
    # connection closes (the library is given runs to write it).
    def test_an_http_lookup_the_daemon_does_not_answer_within_the_drain_gets_503(self):
        server, http_port = self.start(["-d", "6000"])
        clients = Clients()
        clients.http(http_port, "abc.vorn")
        self.assertTrue(wait_for_lookups(server, 1))
        time.sleep(0.1)
        signalled = time.monotonic()
        server.send_signal(signal.SIGTERM)
        answer, at = next(iter(clients.join((DRAIN + 3) * harness.SLOW).values()))
        self.assertNotIsInstance(answer, Exception)
        status, fields, body = answer
        self.assertEqual(status, 503, body[:300])
        self.assertEqual(fields.get("content-type"), "application/rdap+json")
        self.assertEqual(json.loads(body)["errorCode"], 503)
        self.assertGreaterEqual(at - signalled, DRAIN - 0.2)
        self.assertEqual(server.wait(10), 0)


if __name__ == "__main__":
    unittest.main()
