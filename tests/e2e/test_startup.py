"""Command line, start-up lines and failures, signals, and the daemon link's
log lines."""

import os
import re
import signal
import socket
import time
import unittest

import harness
import samples

USAGE = "usage: %s [-hv] [-r rpcurl] [-P bindport] [-H bindhost] [-W httphost:port] [-T proxy]... [-M host:port] [-n whoisname]\n"
START_LINES = ["looking up 127.0.0.1... ", "bind to 127.0.0.1 on %d"]
DEFAULT_ENDPOINT = "ipc:///var/lib/vorn/vornd.sock"


def _listener():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(1)
    return sock


def _answer_or_end(test, process, port):
    """The answer to a query on `port` once the server listens, or None
    once it has ended (a failed bind, say)."""
    deadline = time.monotonic() + 10 * harness.SLOW
    while time.monotonic() < deadline:
        if not process.alive():
            process.kill()  # gathers the rest of its output
            return None
        try:
            return harness.query(port, b"abc.vorn\r\n", timeout=10)
        except OSError:
            time.sleep(0.02)
    test.fail("neither listening nor ended: %s" % process.out.lines())


def _started_on_free_port(test, stub, wrap=lambda argv: argv):
    """(process, port, answer): the server started by wrap(argv) on a free
    loopback port against `stub`, once it has answered a query."""
    for _ in range(5):  # a free port may be taken before the bind
        port = harness.free_port()
        argv = harness.command(harness.WHOISD, ["-H", "127.0.0.1", "-P", str(port), "-r", stub.endpoint])
        process = harness._Process(wrap(argv))
        test.addCleanup(process.kill)
        answer = _answer_or_end(test, process, port)
        if answer is not None:
            return process, port, answer
        if "failed: address already in use" not in process.err.lines():
            break
    test.fail("did not start: %s" % process.err.lines())


class Usage(unittest.TestCase):
    def test_help_ends_at_once(self):
        # A second name for the binary shows that the usage line names the
        # program as invoked.
        link = os.path.join(harness.private_dir(), "whoisd-by-another-name")
        if not os.path.exists(link):
            os.symlink(harness.WHOISD, link)
        cases = [
            [harness.WHOISD, "-h"],
            [link, "-h"],
            [harness.WHOISD, "-v", "-h"],
            [harness.WHOISD, "-h", "-x"],
            [harness.WHOISD, "-h", "-r", "notanendpoint", "-P", "nosuchport"],
        ]
        for argv in cases:
            with self.subTest(argv=argv[1:], path=argv[0]):
                self.assertEqual(harness.run(argv), (0, USAGE % argv[0], ""))


class Options(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stub = harness.Stub()

    @classmethod
    def tearDownClass(cls):
        cls.stub.__exit__()

    def assertServes(self, server):
        answer = harness.query(server.port, b"abc.vorn\r\n")
        self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)

    def test_start_lines_exactly(self):
        with harness.Server(self.stub.endpoint) as server:
            self.assertServes(server)
            self.assertEqual(server.stdout_lines()[:2], [START_LINES[0], START_LINES[1] % server.port])
            self.assertEqual(server.stderr_lines(), [])

    def test_unknown_option_first_start_up_goes_on(self):
        with harness.Server(self.stub.endpoint, args=["-x"]) as server:
            self.assertServes(server)
            self.assertTrue(server.wait_for_line(r"invalid option -- 'x'", stream="stderr"))

    def test_last_port_wins(self):
        with _listener() as taken:
            first = taken.getsockname()[1]
            # Had the server used the first -P, it would fail with
            # "address already in use".
            with harness.Server(self.stub.endpoint, args=["-P", str(first)]) as server:
                self.assertServes(server)
                self.assertEqual(server.stdout_lines()[1], START_LINES[1] % server.port)

    def test_signals_end_quietly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), harness.Server(self.stub.endpoint) as server:
                self.assertServes(server)
                self.assertEqual(server.terminate(sig), 0)
                self.assertEqual(server.stdout_lines(),
                                 [START_LINES[0], START_LINES[1] % server.port, "lookup name : abc.vorn"])
                self.assertEqual(server.stderr_lines(), [])


class Restarts(unittest.TestCase):
    """SIGTERM and SIGINT: no new clients, the queries in flight answered
    within the drain (2 s), then status 0 with nothing said."""

    def start(self, stub_args):
        stub = harness.Stub(args=stub_args)
        self.addCleanup(stub.__exit__)
        server = harness.Server(stub.endpoint)
        self.addCleanup(server.__exit__)
        return server

    def ask(self, server, name=b"abc.vorn"):
        sock = harness.connect(server.port, timeout=10)
        self.addCleanup(sock.close)
        sock.sendall(name + b"\r\n")
        self.assertTrue(server.wait_for_line("lookup name : " + name.decode()))
        return sock

    def assertQuietEnd(self, server, status):
        self.assertEqual(status, 0)
        self.assertEqual(server.stderr_lines(), [])
        self.assertEqual([l for l in server.stdout_lines() if not l.startswith(("looking up", "bind to"))],
                         ["lookup name : abc.vorn"])

    def test_queries_in_flight_are_answered(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                server = self.start(["-d", "500"])  # every reply within the drain, but after the signal
                asked = self.ask(server)
                server.send_signal(sig)
                time.sleep(0.1)
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", server.port), timeout=2).close()
                answer = harness.read_all(asked, timeout=10)
                self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)
                self.assertQuietEnd(server, server.wait(10))

    def test_what_the_daemon_does_not_answer_within_the_drain_is_told_so(self):
        server = self.start(["-s"])
        asked = self.ask(server)
        signalled = time.monotonic()
        server.send_signal(signal.SIGTERM)
        self.assertEqual(harness.read_all(asked, timeout=10), b"; the server is restarting, try again later")
        status = server.wait(10)
        took = time.monotonic() - signalled
        self.assertQuietEnd(server, status)
        self.assertGreaterEqual(took, 1.8)
        self.assertLess(took, 2 + 3 * harness.SLOW)

    def test_a_second_signal_ends_at_once(self):
        server = self.start(["-s"])
        asked = self.ask(server)
        server.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        signalled = time.monotonic()
        server.send_signal(signal.SIGINT)
        status = server.wait(10)
        self.assertLess(time.monotonic() - signalled, 1.5 * harness.SLOW)
        self.assertQuietEnd(server, status)
        self.assertEqual(harness.read_all(asked, timeout=10), b"")


class ClosedStandardDescriptors(unittest.TestCase):
    """Started with 0, 1 or 2 closed, as some supervisors and shells do: the
    server puts /dev/null there, so that no descriptor of its own takes the
    number (libuv aborts at stop when it closes one of 0-2)."""

    def test_serves_and_ends_quietly(self):
        stub = harness.Stub()
        self.addCleanup(stub.__exit__)
        for fd in (0, 1, 2):
            with self.subTest(closed=fd):
                process, port, answer = _started_on_free_port(
                    self, stub, lambda argv: ["sh", "-c", 'exec "$@" %d>&-' % fd, "sh"] + argv)
                self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)
                # The emulator holds descriptors of its own.
                held = None if harness.EMULATOR else os.readlink("/proc/%d/fd/%d" % (process.proc.pid, fd))
                self.assertEqual(process.terminate(), 0)
                self.assertIn(held, (None, "/dev/null"))
                # Whatever was closed stays unheard; the rest is as usual.
                logged = [START_LINES[0], START_LINES[1] % port, "lookup name : abc.vorn"]
                self.assertEqual(process.out.lines(), [] if fd == 1 else logged)
                self.assertEqual(process.err.lines(), [])


class StartFailures(unittest.TestCase):
    def test_failures_exit_1_with_one_line(self):
        endpoint = harness.new_endpoint()
        with _listener() as taken:
            busy = str(taken.getsockname()[1])
            cases = [
                (["-H", "127.0.0.1", "-P", busy], "failed: address already in use"),
                # A port that does not resolve is named, not the host.
                (["-H", "127.0.0.1", "-P", "no-such-service-vorn"], "cannot lookup no-such-service-vorn"),
                (["-H", "::1", "-P", busy], "cannot lookup ::1"),
                # The resolver would take the empty host for the loopback.
                (["-H", "", "-P", busy], "cannot lookup "),
            ]
            for args, line in cases:
                with self.subTest(args=args):
                    status, out, err = harness.run([harness.WHOISD] + args + ["-r", endpoint])
                    self.assertEqual((status, err), (1, line + "\n"))

    def test_ports_that_cannot_be_looked_up(self):
        # Numbers the resolver would wrap, or take for "any free port", are
        # refused like a name that does not resolve: after the first start
        # line, before any bind, naming the port. The port is checked before
        # the host is looked up.
        endpoint = harness.new_endpoint()
        cases = [
            ("127.0.0.1", "0", "0"),
            ("127.0.0.1", "65536", "65536"),
            ("127.0.0.1", "99999", "99999"),
            ("127.0.0.1", "-1", "-1"),
            ("127.0.0.1", "abc", "abc"),
            ("127.0.0.1", "", ""),
            ("::1", "99999", "99999"),
        ]
        for host, port, named in cases:
            with self.subTest(host=host, port=port):
                status, out, err = harness.run([harness.WHOISD, "-H", host, "-P", port, "-r", endpoint])
                self.assertEqual((status, out, err), (1, "looking up %s... \n" % host, "cannot lookup %s\n" % named))

    def test_ports_that_resolve(self):
        # A number is bound where the start line says and served there. The
        # default port is a name, looked up in the services database, and
        # the server then binds the port it names. Port 43 itself may be held
        # by a WHOIS server of this machine, so that bind is aimed at a
        # documentation address (TEST-NET-1) that is none of this machine's:
        # the kernel refuses it before any port is held.
        stub = harness.Stub()
        self.addCleanup(stub.__exit__)
        with self.subTest(port="a number"):
            process, port, answer = _started_on_free_port(self, stub)
            self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)
            self.assertEqual(process.out.lines()[:2], ["looking up 127.0.0.1... ", "bind to 127.0.0.1 on %d" % port])
        with self.subTest(port="whois"):
            with open("/proc/sys/net/ipv4/ip_nonlocal_bind") as f:
                if f.read().strip() != "0":
                    self.skipTest("this machine lets a process bind addresses it does not have")
            try:
                socket.getservbyname("whois", "tcp")
                said = (["looking up 192.0.2.1... ", "bind to 192.0.2.1 on whois"], ["failed: address not available"])
            except OSError:  # not in this machine's services database
                said = (["looking up 192.0.2.1... "], ["cannot lookup whois"])
            status, out, err = harness.run([harness.WHOISD, "-H", "192.0.2.1", "-P", "whois", "-r", stub.endpoint])
            self.assertEqual((status, out.splitlines(), err.splitlines()), (1,) + said)

    def test_unusable_endpoint(self):
        status, out, err = harness.run([harness.WHOISD, "-H", "127.0.0.1", "-P", "0", "-r", "notanendpoint"])
        self.assertEqual(status, 1)
        lines = err.splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith("cannot use daemon endpoint notanendpoint: "), lines)


class DaemonLinkLog(unittest.TestCase):
    WARN = r"^warn \S+:\d+\S"

    def test_connect_warning_format_and_default_endpoint(self):
        # "-r" at the end lacks its argument: getopt says so and the default
        # endpoint stays, which is where the warning says it tries to connect.
        # Both servers wait out the connect time-out side by side.
        with harness.Server(None, tail=["-r"]) as quiet, \
                harness.Server(None, args=["-v"], tail=["-r"]) as verbose:
            for server, debug_wanted in ((quiet, False), (verbose, True)):
                with self.subTest(verbose=debug_wanted):
                    self.assertTrue(server.wait_for_line("option requires an argument -- 'r'", stream="stderr"))
                    warn = server.wait_for_line(self.WARN, 20)
                    self.assertIsNotNone(warn, server.stdout_lines())
                    self.assertIn(DEFAULT_ENDPOINT, warn.string)
                    lines = [l for l in server.stdout_lines()
                             if l not in (START_LINES[0], START_LINES[1] % server.port)]
                    debug = [l for l in lines if re.match(r"^debug \S+:\d+\S", l)]
                    self.assertEqual(bool(debug), debug_wanted, lines)
                    for line in lines:
                        self.assertRegex(line, r"^(trace|debug|info|warn|error|critical) \S+:\d+\S")


if __name__ == "__main__":
    unittest.main()
