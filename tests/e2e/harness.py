"""Drives the built vorn-whoisd and vornd-stub over real sockets.

Binaries and data come from the environment (ctest sets them):

    VORN_WHOISD    path of vorn-whoisd          (default: ../../build/vorn-whoisd)
    VORN_STUB      path of vornd-stub           (default: ../../build/vornd-stub)
    VORN_RECORDS   records file for the stub    (default: stub/sample-records.json)
    VORN_EMULATOR  optional prefix command, split on blanks and put in front
                   of every binary, e.g. "qemu-arm-static -L /". Start-up
                   waits are then multiplied by SLOW (10).

API:

    SLOW                      wait factor: 1 natively, 10 under an emulator;
                              the start-up waits, run() and wait_for_line()
                              apply it to the timeouts they are given
    RECORDS                   the records file path
    WHOISD, STUB              the binary paths
    command(binary, args)     the argv that runs binary (emulator prefix added)
    run(args, timeout=10) -> (status, stdout, stderr)
                              runs args (args[0] is the binary path) to its
                              end; texts decoded as UTF-8 with surrogateescape.
                              A process still running after timeout*SLOW is
                              killed and its status is None.
    free_port() -> int        a loopback port that was free a moment ago
    private_dir() -> str      this process's temp folder (removed at exit)
    new_endpoint() -> str     a fresh ipc:// endpoint in that folder

    Stub(records=RECORDS, args=[], endpoint=None, start=True)
        context manager; starts vornd-stub on a unique ipc endpoint (or the
        one given) and waits for its "serving" line.
        .endpoint, .stop() (SIGTERM, returns the status), .start() (again at
        the same endpoint), .stdout_lines(), .wait_for_line(pattern, timeout)
    Server(endpoint, args=[], tail=[], wait=True)
        context manager; runs
            vorn-whoisd ARGS -H 127.0.0.1 -P PORT [-r ENDPOINT] TAIL
        on a free loopback port (endpoint None leaves -r out) and, with wait,
        waits until the port accepts connections.
        .port, .argv, .stdout_lines(), .stderr_lines(),
        .wait_for_line(pattern, timeout, stream="stdout") -> re.Match or None,
        .alive(), .open_descriptors() -> int (from /proc),
        .terminate(sig=SIGTERM, timeout=10) -> exit status
        (a negative status is a death by signal, as in subprocess),
        .send_signal(sig) (returns at once), .wait(timeout=10) -> exit status
    query(port, payload, timeout=30, host="127.0.0.1", source=None) -> bytes
        connects, sends payload in one write, reads until the server closes,
        returns every byte received.
    connect(port, timeout=30, host="127.0.0.1", source=None) -> socket
        a connected socket for staged tests. Its source address is `source`
        when given, else, for an IPv4 loopback host, the next of
        127.0.0.2 ... 127.0.0.254 in turn (next_source()): the server caps
        connections per source address, and many clients at once should
        look like many hosts, as a real population does.
    next_source() -> str      the next loopback source address of that turn
    read_all(sock, timeout=30) -> bytes   reads until the peer closes
    until_answered(port, answered, payload=b"abc.vorn\r\n", timeout=30,
                   meanwhile=None) -> (bool, bytes)
                              queries again and again until answered(answer)
                              holds or timeout*SLOW has passed; every other
                              answer goes to meanwhile(answer) first (for
                              instance to check what the server says while
                              the daemon is away). Gives whether it was
                              answered, and the last answer.

Sanitizer builds: unless TSAN_OPTIONS is set already, children run with
halt_on_error=1 and the libzmq suppressions of kelnmq/tsan.supp, so that a
race report ends the process and fails the test instead of scrolling by.

Every process started here is killed when its context ends, and at
interpreter exit in any case, even when a test fails. When a context ends by
an exception, the process's last stderr lines and status are written to
stderr. Ports and ipc paths are
unique per process, so ctest -j can run test files side by side.
"""

import atexit
import errno
import os
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import threading
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.path.dirname(os.path.dirname(_HERE))

WHOISD = os.environ.get("VORN_WHOISD", os.path.join(_REPO, "build", "vorn-whoisd"))
STUB = os.environ.get("VORN_STUB", os.path.join(_REPO, "build", "vornd-stub"))
RECORDS = os.environ.get("VORN_RECORDS", os.path.join(_REPO, "stub", "sample-records.json"))
EMULATOR = shlex.split(os.environ.get("VORN_EMULATOR", ""))
SLOW = 10 if EMULATOR else 1
VECTORS = os.path.join(_REPO, "tests", "vectors", "names.json")

# libzmq hands buffers between its threads through atomics that
# ThreadSanitizer cannot see; everything else must stay silent.
_TSAN_SUPP = os.path.join(_REPO, "kelnmq", "tsan.supp")
if "TSAN_OPTIONS" not in os.environ and os.path.exists(_TSAN_SUPP):
    os.environ["TSAN_OPTIONS"] = "halt_on_error=1 suppressions=" + _TSAN_SUPP

_processes = []
_private = None
_counter = 0
_counter_lock = threading.Lock()


def _kill_leftovers():
    for proc in _processes:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if _private:
        shutil.rmtree(_private, ignore_errors=True)


atexit.register(_kill_leftovers)


def command(binary, args=()):
    return EMULATOR + [binary] + list(args)


def private_dir():
    global _private
    if _private is None:
        _private = tempfile.mkdtemp(prefix="vorn-e2e-%d-" % os.getpid(), dir="/tmp")
    return _private


def new_endpoint():
    global _counter
    with _counter_lock:
        _counter += 1
        n = _counter
    return "ipc://%s/vornd-%d.sock" % (private_dir(), n)


def _decode(data):
    return data.decode("utf-8", "surrogateescape")


def run(args, timeout=10):
    proc = subprocess.Popen(EMULATOR + list(args), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _processes.append(proc)
    try:
        out, err = proc.communicate(timeout=timeout * SLOW)
        return proc.returncode, _decode(out), _decode(err)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return None, _decode(out), _decode(err)


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _bindable(port):
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::")):
        try:
            with socket.socket(family, socket.SOCK_STREAM) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((host, port))
        except OSError as e:
            if family == socket.AF_INET or e.errno == errno.EADDRINUSE:
                return False
    return True


def free_port():
    # Below the kernel's ephemeral range: a port the kernel handed out there
    # may be taken a moment later as the local end of any test's outgoing
    # connection, and the server's bind then fails; out here only another
    # test's free_port can collide, rarely, and Server retries its own port.
    low = _ephemeral_low()
    for _ in range(200):
        port = random.randrange(max(1024, low - 16384), low)
        if _bindable(port):
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


_SOURCES = ["127.0.0.%d" % i for i in range(2, 255)]
_source_turn = 0


def next_source():
    global _source_turn
    with _counter_lock:
        _source_turn += 1
        return _SOURCES[_source_turn % len(_SOURCES)]


def connect(port, timeout=30, host="127.0.0.1", source=None):
    if source is None and host.startswith("127."):
        source = next_source()
    address = (source, 0) if source else None
    sock = socket.create_connection((host, port), timeout=timeout, source_address=address)
    return sock


def read_all(sock, timeout=30):
    sock.settimeout(timeout)
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def query(port, payload, timeout=30, host="127.0.0.1", source=None):
    with connect(port, timeout, host, source) as sock:
        sock.sendall(payload)
        return read_all(sock, timeout)


def parse_http(data):
    """(status, {header: value}, body) of one whole HTTP answer."""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        key, _, value = line.partition(":")
        fields[key.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), fields, body


def http(port, path, method="GET", host="127.0.0.1", source=None, headers=(), timeout=30):
    """One HTTP/1.1 request on its own connection: (status, {header: value}, body)."""
    with connect(port, timeout, host, source) as sock:
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: vorn", "Connection: close"] + list(headers)
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        return parse_http(read_all(sock, timeout))


def until_answered(port, answered, payload=b"abc.vorn\r\n", timeout=30, meanwhile=None):
    deadline = time.monotonic() + timeout * SLOW
    while True:
        # A late daemon answers each query after its delay: allow for it.
        answer = query(port, payload, timeout=60)
        if answered(answer):
            return True, answer
        if meanwhile is not None:
            meanwhile(answer)
        if time.monotonic() > deadline:
            return False, answer
        time.sleep(0.1)


class _Lines:
    """Lines of one output stream, gathered by a reader thread."""

    def __init__(self, stream):
        self._lines = []
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._cond:
                self._lines.append(_decode(raw).rstrip("\n"))
                self._cond.notify_all()
        stream.close()

    def lines(self):
        with self._cond:
            return list(self._lines)

    def wait_for(self, pattern, timeout):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            seen = 0
            while True:
                for line in self._lines[seen:]:
                    match = regex.search(line)
                    if match:
                        return match
                seen = len(self._lines)
                left = deadline - time.monotonic()
                if left <= 0 or not self._thread.is_alive() and seen == len(self._lines):
                    return None
                self._cond.wait(min(left, 0.1))

    def join(self, timeout=5):
        self._thread.join(timeout)


class _Process:
    """One child process with its output read into lines."""

    def __init__(self, argv, pass_fds=()):
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, pass_fds=pass_fds)
        _processes.append(self.proc)
        self.out = _Lines(self.proc.stdout)
        self.err = _Lines(self.proc.stderr)

    def alive(self):
        return self.proc.poll() is None

    def terminate(self, sig=signal.SIGTERM, timeout=10):
        if sig is not None and self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            status = self.proc.wait(timeout * SLOW)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        self.out.join()
        self.err.join()
        return status

    def report(self, exc_type):
        """After a failed test: what the process said on stderr, and how it
        ended, since a dead server shows only as empty answers."""
        if exc_type is None:
            return
        status = self.proc.poll()
        sys.stderr.write("--- %s (%s)\n" % (" ".join(self.argv),
                                            "running" if status is None else "status %d" % status))
        for line in self.err.lines()[-40:]:
            sys.stderr.write("    " + line + "\n")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.join()
        self.err.join()


class Stub:
    def __init__(self, records=RECORDS, args=(), endpoint=None, start=True):
        self.records = records
        self.args = list(args)
        self.endpoint = endpoint or new_endpoint()
        self._process = None
        if start:
            self.start()

    def start(self, timeout=10):
        argv = command(STUB, ["-e", self.endpoint, "-f", self.records] + self.args)
        self._process = _Process(argv)
        if not self._process.out.wait_for(r"^vornd-stub: serving \d+ names at ", timeout * SLOW):
            self._process.kill()
            raise RuntimeError("vornd-stub did not start: %s" % self._process.err.lines())
        return self

    def stop(self):
        status = self._process.terminate() if self._process else None
        return status

    def stdout_lines(self):
        return self._process.out.lines()

    def wait_for_line(self, pattern, timeout=10):
        return self._process.out.wait_for(pattern, timeout * SLOW)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._process:
            self._process.report(exc[0] if exc else None)
            self._process.kill()


class Server:
    def __init__(self, endpoint, args=(), tail=(), wait=True, timeout=10):
        # A port taken between free_port() and the bind shows as
        # "address already in use": try again with another one.
        for _ in range(5):
            self.port = free_port()
            opts = list(args) + ["-H", "127.0.0.1", "-P", str(self.port)]
            if endpoint is not None:
                opts += ["-r", endpoint]
            self.argv = command(WHOISD, opts + list(tail))
            self._process = _Process(self.argv)
            if not wait or self._wait_accepting(timeout * SLOW):
                return
            stderr = self._process.err.lines()
            self._process.kill()
            if not any("address already in use" in line.lower() for line in stderr):
                raise RuntimeError("vorn-whoisd did not start: %s" % stderr)
        raise RuntimeError("vorn-whoisd found no free port")

    def _wait_accepting(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.alive():
                return False
            try:
                # An empty connection closed at once gets no answer and
                # leaves no log line.
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        return False

    def alive(self):
        return self._process.alive()

    def stdout_lines(self):
        return self._process.out.lines()

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self._process.proc.pid))

    def stderr_lines(self):
        return self._process.err.lines()

    def wait_for_line(self, pattern, timeout=10, stream="stdout"):
        lines = self._process.out if stream == "stdout" else self._process.err
        return lines.wait_for(pattern, timeout * SLOW)

    def terminate(self, sig=signal.SIGTERM, timeout=10):
        return self._process.terminate(sig, timeout)

    def send_signal(self, sig):
        self._process.proc.send_signal(sig)

    def wait(self, timeout=10):
        return self._process.terminate(None, timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._process.report(exc[0] if exc else None)
        self._process.kill()


class ServedTestCase(unittest.TestCase):
    """Tests that share one stand-in daemon with the sample records and one
    server in front of it, as cls.stub and cls.server."""

    @classmethod
    def setUpClass(cls):
        cls.stub = Stub()
        cls.server = Server(cls.stub.endpoint)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.stub.__exit__()
