"""Started with a listening socket handed over by systemd: the server serves
it, IPv4 and IPv6 clients alike, and neither looks up nor binds -H/-P. A
hand-over it cannot serve ends start-up with one line and status 1; one meant
for another process is ignored. Driven by systemd-socket-activate, which
listens as the unit's ListenStream= does and execs the server on the first
connection."""

import fcntl
import os
import random
import re
import shutil
import socket
import signal
import subprocess
import threading
import time
import unittest

import harness
import samples

ACTIVATE = shutil.which("systemd-socket-activate")
SERVING = "serving socket from systemd: [::]:%d"
REFUSED = "cannot use the socket from systemd: "


def _listen_port():
    """A port free on every address, IPv4 and IPv6, where
    systemd-socket-activate listens; below the range the kernel gives
    outgoing connections, so that no client of a test beside this one takes
    it meanwhile."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    for _ in range(100):
        port = random.randrange(10000, low)
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
                s.bind(("::", port))
            return port
        except OSError:
            pass
    return harness.free_port()


class Activated:
    """systemd-socket-activate listening on PORT on every address, IPv4 and
    IPv6 both (a bare port, like ListenStream=43), then the server with
    ARGS. With `listens`, that many sockets."""

    def __init__(self, args, listens=1):
        for _ in range(5):
            self.ports = [_listen_port() for _ in range(listens)]
            argv = [ACTIVATE]
            for port in self.ports:
                argv += ["-l", str(port)]
            self.process = harness._Process(argv + harness.command(harness.WHOISD, args))
            if self.process.err.wait_for(r"as %d\.$" % (2 + listens), 10 * harness.SLOW):
                return
            stderr = self.process.err.lines()
            self.process.kill()
            if not any("ddress already in use" in line for line in stderr):
                raise RuntimeError("systemd-socket-activate did not listen: %s" % stderr)
        raise RuntimeError("systemd-socket-activate found no free port")

    @property
    def port(self):
        return self.ports[0]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.report(exc[0] if exc else None)
        self.process.kill()


def _wait_exit(process, timeout=10):
    deadline = time.monotonic() + timeout * harness.SLOW
    while process.alive() and time.monotonic() < deadline:
        time.sleep(0.02)
    return process.proc.poll()


@unittest.skipUnless(ACTIVATE, "systemd-socket-activate missing (Debian's systemd package)")
class SocketActivation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stub = harness.Stub()

    @classmethod
    def tearDownClass(cls):
        cls.stub.__exit__()

    def test_ipv4_and_ipv6_clients_on_the_passed_socket(self):
        # A host and port that resolve to nothing: looking them up would end
        # start-up with "cannot lookup".
        args = ["-r", self.stub.endpoint, "-H", "no.such.host.invalid", "-P", "nosuchservice"]
        with Activated(args) as activated:
            clients = [("127.0.0.1", "abc.vorn"), ("::1", "both.vorn"), ("::ffff:127.0.0.1", "abc.vorn")]
            for host, name in clients:
                with self.subTest(host=host):
                    answer = harness.query(activated.port, name.encode() + b"\r\n", host=host)
                    self.assertIsNotNone(samples.answer_pattern(name).fullmatch(answer), answer)
            self.assertTrue(activated.process.out.wait_for("^lookup name : abc.vorn$", 5 * harness.SLOW))
            lines = activated.process.out.lines()
            self.assertEqual(lines[0], SERVING % activated.port)
            self.assertFalse([l for l in lines if l.startswith(("looking up", "bind to"))], lines)
            self.assertTrue(activated.process.alive())

    def test_two_sockets_are_refused_at_start(self):
        with Activated(["-r", self.stub.endpoint], listens=2) as activated:
            # The first connection makes systemd-socket-activate start the server.
            socket.create_connection(("127.0.0.1", activated.port), timeout=5).close()
            self.assertEqual(_wait_exit(activated.process), 1)
            activated.process.err.join()
            self.assertIn(REFUSED + "2 sockets passed, but the server serves one (one ListenStream= line)",
                          activated.process.err.lines())
            self.assertEqual(activated.process.out.lines(), [])

    def test_descriptor_3_not_listening_is_refused(self):
        # LISTEN_PID names the server itself (exec keeps the shell's pid);
        # descriptor 3 is a file, not a listening socket.
        script = 'exec 3</dev/null; LISTEN_PID=$$ LISTEN_FDS=1 exec "$@"'
        argv = ["sh", "-c", script, "sh"] + harness.command(harness.WHOISD, ["-r", self.stub.endpoint])
        # Not harness.run: it would put the emulator in front of the shell too.
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=10 * harness.SLOW)
        status, out, err = done.returncode, done.stdout, done.stderr
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, REFUSED + "descriptor 3 is not a listening stream socket\n")

    def test_hand_over_meant_for_another_process_is_ignored(self):
        # Inherited variables naming some other process: start as always.
        saved = {k: os.environ.get(k) for k in ("LISTEN_PID", "LISTEN_FDS")}
        os.environ.update(LISTEN_PID="1", LISTEN_FDS="1")
        try:
            server = harness.Server(self.stub.endpoint)
        finally:
            for key, value in saved.items():
                if value is None:
                    os.environ.pop(key, None)
                else:
                    os.environ[key] = value
        with server:
            answer = harness.query(server.port, b"abc.vorn\r\n")
            self.assertIsNotNone(samples.answer_pattern("abc.vorn").fullmatch(answer), answer)
            self.assertEqual(server.stdout_lines()[:2],
                             ["looking up 127.0.0.1... ", "bind to 127.0.0.1 on %d" % server.port])


class Restarts(unittest.TestCase):
    """Restarts under load, as systemctl restart does them: the listening
    socket stays with its holder (this test, as systemd), the server is
    stopped with SIGTERM and waited for, and the next one takes over the
    socket and the clients queued in it. No answer is cut."""

    CLIENTS = 8
    RESTARTS = 2

    def test_restarts_under_load_cut_no_answer(self):
        stub = harness.Stub()
        self.addCleanup(stub.__exit__)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4096)
        port = listener.getsockname()[1]
        # Above 3, so that the shell can move it there, and below 10, which
        # is as far as a POSIX shell's redirections reach.
        held = fcntl.fcntl(listener.fileno(), fcntl.F_DUPFD, 4)
        self.addCleanup(os.close, held)
        self.assertLess(held, 10)
        # The shell moves the held socket to descriptor 3 and names the server
        # (exec keeps its pid) as the one it is meant for.
        script = 'exec 3<&%d %d<&-; LISTEN_PID=$$ LISTEN_FDS=1 exec "$@"' % (held, held)
        argv = ["sh", "-c", script, "sh"] + harness.command(harness.WHOISD, ["-r", stub.endpoint])

        def start():
            process = harness._Process(argv, pass_fds=(held,))
            self.addCleanup(process.kill)
            self.assertTrue(process.out.wait_for(r"^serving socket from systemd", 10 * harness.SLOW))
            return process

        pattern = samples.answer_pattern("abc.vorn")
        stop = threading.Event()
        tally = {"answered": 0, "cut": []}
        lock = threading.Lock()

        def client():
            while not stop.is_set():
                try:
                    answer = harness.query(port, b"abc.vorn\r\n", timeout=20)
                except OSError as error:
                    answer = repr(error).encode()
                with lock:
                    if pattern.fullmatch(answer):
                        tally["answered"] += 1
                    else:
                        tally["cut"].append(answer[:80])

        server = start()
        threads = [threading.Thread(target=client) for _ in range(self.CLIENTS)]
        for thread in threads:
            thread.start()
        try:
            for _ in range(self.RESTARTS):
                time.sleep(0.5)
                self.assertEqual(server.terminate(signal.SIGTERM, 10), 0)
                self.assertEqual(server.err.lines(), [])
                server = start()
            time.sleep(0.5)
        finally:
            stop.set()
            for thread in threads:
                thread.join(30)
        self.assertEqual(server.terminate(signal.SIGTERM, 10), 0)
        self.assertEqual(tally["cut"], [])
        # Enough to have had queries in flight at each restart, even in a
        # sanitizer build or under an emulator.
        self.assertGreater(tally["answered"], 20)


if __name__ == "__main__":
    unittest.main()
