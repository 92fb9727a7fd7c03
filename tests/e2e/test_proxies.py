"""Behind a proxy and a balancer, with Debian's own: nginx with the shipped
TLS snippet in front of the HTTP port, HAProxy with send-proxy and
send-proxy-v2 in front of two servers, each with its own stand-in daemon.
The servers are told to trust 127.0.0.1 (-T), where both connect from; a
client on any other loopback address is one they do not trust. Everything
on loopback, on ports chosen here, started and stopped by each test."""

import concurrent.futures
import http.client
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

import harness
import samples
from test_rdap import parse

SNIPPET = os.path.join(harness._REPO, "packaging", "rdap-proxy", "nginx-vorn-rdap.conf")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
HAPROXY = shutil.which("haproxy") or "/usr/sbin/haproxy"
TRUST = ["-T", "127.0.0.1", "-T", "::1"]


def wait_port(port, proc, timeout=10):
    deadline = time.monotonic() + timeout * harness.SLOW
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("%s ended: %s" % (proc.args[0], proc.stderr.read().decode(errors="replace")))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d never opened" % port)


class Nginx:
    """Debian's nginx with the shipped snippet, on 127.0.0.1:port over TLS,
    in front of the HTTP port `upstream`."""

    def __init__(self, upstream):
        self.work = tempfile.mkdtemp(dir=harness.private_dir())
        self.cert = os.path.join(self.work, "cert.pem")
        key = os.path.join(self.work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout", key, "-out", self.cert,
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = harness.free_port()
        with open(SNIPPET) as f:
            site = f.read()
        site = (site.replace("127.0.0.1:8043", "127.0.0.1:%d" % upstream)
                .replace("listen 443", "listen 127.0.0.1:%d" % self.port)
                .replace("listen [::]:443 ssl http2;", "")
                .replace("/etc/letsencrypt/live/rdap.example.org/fullchain.pem", self.cert)
                .replace("/etc/letsencrypt/live/rdap.example.org/privkey.pem", key))
        with open(os.path.join(self.work, "site.conf"), "w") as f:
            f.write(site)
        with open(os.path.join(self.work, "nginx.conf"), "w") as f:
            f.write("""daemon off; master_process off; pid %(w)s/nginx.pid; error_log %(w)s/error.log;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http { access_log off; client_body_temp_path %(w)s/body; proxy_temp_path %(w)s/proxy;
       fastcgi_temp_path %(w)s/fcgi; uwsgi_temp_path %(w)s/uwsgi; scgi_temp_path %(w)s/scgi;
       include %(w)s/site.conf; }
""" % {"w": self.work})
        self.proc = subprocess.Popen([NGINX, "-p", self.work, "-c", os.path.join(self.work, "nginx.conf"),
                                      "-e", os.path.join(self.work, "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        harness._processes.append(self.proc)
        wait_port(self.port, self.proc)

    def context(self):
        return ssl.create_default_context(cafile=self.cert)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Haproxy:
    """Debian's HAProxy on 127.0.0.1:port, round robin over `servers`
    (WHOIS ports), each sent the PROXY header `send` (send-proxy or
    send-proxy-v2)."""

    def __init__(self, servers, send):
        self.work = tempfile.mkdtemp(dir=harness.private_dir())
        self.port = harness.free_port()
        lines = ["global", "    maxconn 4096", "defaults", "    mode tcp", "    timeout connect 5s",
                 "    timeout client 30s", "    timeout server 30s",
                 "frontend whois", "    bind 127.0.0.1:%d" % self.port, "    default_backend boards",
                 "backend boards", "    balance roundrobin"]
        lines += ["    server board%d 127.0.0.1:%d %s" % (i, port, send) for i, port in enumerate(servers)]
        config = os.path.join(self.work, "haproxy.cfg")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = subprocess.Popen([HAPROXY, "-db", "-f", config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        harness._processes.append(self.proc)
        wait_port(self.port, self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def source(i):
    """The i-th client's own loopback address, none of them 127.0.0.1."""
    return "127.%d.%d.%d" % (20 + i // 62500, i // 250 % 250, i % 250 + 1)


def https_gets(nginx, client, paths):
    """Each path on one keep-alive TLS connection from `client`: the statuses."""
    conn = http.client.HTTPSConnection("127.0.0.1", nginx.port, timeout=30, source_address=(client, 0),
                                       context=nginx.context())
    statuses = []
    try:
        for path in paths:
            conn.request("GET", path)
            response = conn.getresponse()
            response.read()
            statuses.append(response.status)
    finally:
        conn.close()
    return statuses


@unittest.skipUnless(os.path.exists(NGINX), "nginx is not installed (scripts/install-deps.sh)")
class HttpThroughNginx(unittest.TestCase):
    def test_200_clients_each_under_its_own_rate_all_answered_against_a_slow_daemon(self):
        # Three lookups each, 600 in all (twice the burst of one address),
        # while a daemon taking 200 ms a reply keeps some 200 of nginx's
        # upstream connections open at once (three times one address's cap).
        with harness.Stub(args=["-d", "200", "-q"]) as stub:
            http_port = harness.free_port()
            with harness.Server(stub.endpoint, args=TRUST + ["-W", "127.0.0.1:%d" % http_port]) as server:
                with Nginx(http_port) as nginx:
                    with concurrent.futures.ThreadPoolExecutor(200) as pool:
                        futures = [pool.submit(https_gets, nginx, source(i), ["/domain/abc.vorn"] * 3)
                                   for i in range(200)]
                        statuses = [s for f in futures for s in f.result(timeout=60)]
                    self.assertEqual(statuses, [200] * 600, {s: statuses.count(s) for s in set(statuses)})
                    self.assertTrue(server.alive())

    def test_one_client_behind_the_proxy_meets_its_own_rate(self):
        with harness.Stub(args=["-q"]) as stub:
            http_port = harness.free_port()
            with harness.Server(stub.endpoint, args=TRUST + ["-W", "127.0.0.1:%d" % http_port]):
                with Nginx(http_port) as nginx:
                    greedy = [s for _ in range(5) for s in https_gets(nginx, "127.0.0.44", ["/domain/abc.vorn"] * 100)]
                    self.assertIn(429, greedy)
                    # Another client behind the same proxy is not held back.
                    self.assertEqual(https_gets(nginx, "127.0.0.45", ["/domain/abc.vorn"]), [200])


class HttpFromAnUntrustedPeer(unittest.TestCase):
    """A peer not named with -T: its X-Forwarded-For, rotating or naming a
    victim, changes nothing; from the trusted one it names each client."""

    def test_rotating_and_victim_naming_headers_are_ignored(self):
        with harness.Stub(args=["-q"]) as stub:
            http_port = harness.free_port()
            with harness.Server(stub.endpoint, args=TRUST + ["-W", "127.0.0.1:%d" % http_port]):
                for _ in range(50):  # the HTTP port opens with the WHOIS one

                    try:
                        socket.create_connection(("127.0.0.1", http_port), timeout=1).close()
                        break
                    except OSError:
                        time.sleep(0.05)

                def burst(peer, forwarded):
                    statuses = []
                    for batch in range(5):
                        headers = [forwarded(batch * 100 + i) for i in range(100)]
                        statuses += pipelined_with(http_port, headers, peer)
                    return statuses

                rotating = burst("127.0.0.5", lambda n: "X-Forwarded-For: 10.0.%d.%d" % (n // 250, n % 250 + 1))
                self.assertGreater(rotating.count(429), 0, "a rotating header escaped the rate")
                victim = burst("127.0.0.6", lambda n: "X-Forwarded-For: 127.0.0.7")
                self.assertGreater(victim.count(429), 0)
                status, _, _ = request(http_port, "/domain/abc.vorn", "127.0.0.7")
                self.assertEqual(status, 200, "the victim named paid for another's queries")
                # The same rotating header from the trusted peer names 500 clients.
                trusted = burst("127.0.0.1", lambda n: "X-Forwarded-For: 10.1.%d.%d" % (n // 250, n % 250 + 1))
                self.assertEqual(trusted.count(429), 0)


def request(port, path, peer, headers=()):
    with harness.connect(port, 30, "127.0.0.1", peer) as sock:
        lines = ["GET %s HTTP/1.1" % path, "Host: vorn", "Connection: close"] + list(headers)
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        return parse(harness.read_all(sock))


def pipelined_with(port, headers, peer):
    """One lookup per header line, pipelined on one connection: the statuses."""
    with harness.connect(port, 30, "127.0.0.1", peer) as sock:
        requests = "".join("GET /domain/abc.vorn HTTP/1.1\r\nHost: vorn\r\n%s\r\n%s\r\n" %
                           (h, "Connection: close\r\n" if i == len(headers) - 1 else "")
                           for i, h in enumerate(headers))
        sock.sendall(requests.encode())
        data = harness.read_all(sock)
    return [int(s) for s in re.findall(rb"HTTP/1\.1 (\d{3}) ", data)]


@unittest.skipUnless(os.path.exists(HAPROXY), "haproxy is not installed (scripts/install-deps.sh)")
class WhoisThroughHaproxy(unittest.TestCase):
    def check_balanced(self, send):
        with harness.Stub() as stub1, harness.Stub() as stub2, \
                harness.Server(stub1.endpoint, args=TRUST) as server1, \
                harness.Server(stub2.endpoint, args=TRUST) as server2, \
                Haproxy([server1.port, server2.port], send) as balancer:
            answer = samples.answer_pattern("abc.vorn")
            for i in range(20):
                got = harness.query(balancer.port, b"abc.vorn\r\n", source=source(i))
                self.assertIsNotNone(answer.fullmatch(got), got)
            # Both boards served, each from its own daemon.
            for stub in (stub1, stub2):
                self.assertTrue(any("abc" in line or "owners" in line for line in stub.stdout_lines()) or
                                len(stub.stdout_lines()) > 1, stub.stdout_lines())

            # Each server counts the client the header names: 140 connections
            # from one client, 70 on each board, pass its cap of 64 on both,
            # and the refusals name the client, not the balancer.
            crowded = "127.0.0.77"
            held = [harness.connect(balancer.port, source=crowded) for _ in range(140)]
            try:
                for sock in held:
                    sock.sendall(b"abc.v")
                time.sleep(0.5 * harness.SLOW)
                refusal = b"; too many connections from %s, try again later" % crowded.encode()
                refused = 0
                for sock in held:
                    sock.setblocking(False)
                    try:
                        data = sock.recv(200)
                    except BlockingIOError:
                        continue
                    self.assertEqual(data, refusal)
                    refused += 1
                self.assertEqual(refused, 140 - 2 * 64)
                # Others behind the balancer are served meanwhile.
                got = harness.query(balancer.port, b"abc.vorn\r\n", source="127.0.0.78")
                self.assertIsNotNone(answer.fullmatch(got), got)
            finally:
                for sock in held:
                    sock.close()

    def test_send_proxy_version_1(self):
        self.check_balanced("send-proxy")

    def test_send_proxy_version_2(self):
        self.check_balanced("send-proxy-v2")


class TrustOption(unittest.TestCase):
    def test_an_entry_that_is_no_address_or_prefix_ends_start_up(self):
        for entry, why in (("localhost", "not an IPv4 or IPv6 address: localhost"),
                           ("10.0.0.0/33", "not a prefix length from 0 to 32: 10.0.0.0/33")):
            status, _, err = harness.run([harness.WHOISD, "-T", "127.0.0.1", "-T", entry,
                                          "-H", "127.0.0.1", "-P", "0"])
            self.assertEqual((status, err), (1, "-T: %s\n" % why))


class WhoisHeaderFromWhom(unittest.TestCase):
    def test_the_header_is_needed_from_a_trusted_peer_and_a_name_from_any_other(self):
        with harness.Stub() as stub, harness.Server(stub.endpoint, args=TRUST) as server:
            line = b"PROXY TCP4 192.0.2.9 127.0.0.1 5000 43\r\n"
            # From the trusted address: a line with no header is closed unanswered ...
            self.assertEqual(harness.query(server.port, b"abc.vorn\r\n", source="127.0.0.1"), b"")
            # ... and a header, then the line, is answered, in one write or two.
            answer = samples.answer_pattern("abc.vorn")
            got = harness.query(server.port, line + b"abc.vorn\r\n", source="127.0.0.1")
            self.assertIsNotNone(answer.fullmatch(got), got)
            with harness.connect(server.port, source="127.0.0.1") as sock:
                sock.sendall(line[:10])
                time.sleep(0.05)
                sock.sendall(line[10:] + b"abc.")
                time.sleep(0.05)
                sock.sendall(b"vorn\r\n")
                got = harness.read_all(sock)
            self.assertIsNotNone(answer.fullmatch(got), got)
            # A balancer's health check (LOCAL) is its own connection.
            local = b"\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00"
            got = harness.query(server.port, local + b"abc.vorn\r\n", source="127.0.0.1")
            self.assertIsNotNone(answer.fullmatch(got), got)
            # From anyone else the header is a name like any other.
            other = harness.query(server.port, line, source="127.0.0.9")
            self.assertNotEqual(other, b"")
            self.assertNotIn(b"abc.vorn", other)
            self.assertEqual(other, harness.query(server.port, line, source="127.0.0.10"))


if __name__ == "__main__":
    unittest.main()
