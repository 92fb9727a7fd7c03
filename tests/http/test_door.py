"""The door and the road for HTTP in the whole server (-W), over the stand-in
daemon: an HTTP connection makes room at the total cap among WHOIS ones, a
refused one reads a 503 object, a lookup's end leaves nothing of its address
at the door, and a client that leaves mid-lookup ends its lookup at once."""

import json
import os
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

TOTAL_CAP = 4096
PER_ADDRESS = 64


def hold(port, i):
    """WHOIS connection i of the crowd, 64 to an address, from a fixed port
    below the kernel's ephemeral range: thousands of them must not take the
    ports that other tests running beside pick for their listeners."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.%d.%d" % (100 + i // 64 // 250, 1 + i // 64 % 250), 20000 + i % 64))
    sock.settimeout(30)
    sock.connect(("127.0.0.1", port))
    return sock


def request(port, path, source, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)) as sock:
        sock.sendall(("GET %s HTTP/1.1\r\nHost: vorn\r\nConnection: close\r\n\r\n" % path).encode())
        data = harness.read_all(sock, timeout)
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {l.partition(":")[0].strip().lower(): l.partition(":")[2].strip() for l in lines[1:]}
    return (int(lines[0].split()[1]) if lines[0].startswith("HTTP/") else None), fields, body


class Door(unittest.TestCase):
    def test_an_http_client_makes_room_among_whois_connections_at_the_total_cap(self):
        http = harness.free_port()
        with harness.Stub() as stub, harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http]) as server:
            held = []
            try:
                for i in range(TOTAL_CAP):
                    sock = hold(server.port, i)
                    sock.sendall(b"abc.v")  # each waits for the rest of its line
                    held.append(sock)
                time.sleep(0.3)
                status, _, body = request(http, "/domain/abc.vorn", "127.0.0.9")
                self.assertEqual(status, 200, body[:200])
                # The one that made room is the WHOIS connection that waited longest.
                held[0].settimeout(5)
                self.assertEqual(held[0].recv(100), b"")
            finally:
                for sock in held:
                    sock.close()

    def test_a_refused_http_client_reads_a_503_object(self):
        http = harness.free_port()
        crowded = "127.0.0.77"
        with harness.Stub() as stub, harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http]) as server:
            held = [harness.connect(server.port, source=crowded) for _ in range(PER_ADDRESS)]
            try:
                for sock in held:
                    sock.sendall(b"abc.v")
                time.sleep(0.2)
                status, fields, body = request(http, "/domain/abc.vorn", crowded)
                self.assertEqual(status, 503)
                self.assertEqual(fields["retry-after"], "2")
                self.assertEqual(fields["access-control-allow-origin"], "*")
                self.assertEqual(json.loads(body)["errorCode"], 503)
                # Another address is served as ever.
                self.assertEqual(request(http, "/domain/abc.vorn", "127.0.0.78")[0], 200)
            finally:
                for sock in held:
                    sock.close()

    def test_lookups_leave_no_place_of_their_address_at_the_door(self):
        http = harness.free_port()
        source = "127.0.0.80"
        with harness.Stub() as stub, harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http]) as server:
            # More lookups than the cap per address, one connection each.
            for _ in range(PER_ADDRESS + 16):
                self.assertEqual(request(http, "/domain/abc.vorn", source)[0], 200)
            time.sleep(0.2)
            # Then the cap per address is whole: 64 WHOIS connections come in.
            held = [harness.connect(server.port, source=source) for _ in range(PER_ADDRESS)]
            try:
                for sock in held:
                    sock.sendall(b"abc.vorn\r\n")
                answers = [harness.read_all(sock) for sock in held]
                self.assertFalse([a for a in answers if a.startswith(b"; too many connections")])
            finally:
                for sock in held:
                    sock.close()

    def test_a_client_leaving_mid_lookup_ends_its_lookup_at_once(self):
        http = harness.free_port()
        # A daemon that never answers: only the client's leaving ends the lookup.
        with harness.Stub(args=["-s"]) as stub, \
                harness.Server(stub.endpoint, ["-W", "127.0.0.1:%d" % http]) as server:
            sock = socket.create_connection(("127.0.0.1", http), timeout=5)
            sock.sendall(b"GET /domain/abc.vorn HTTP/1.1\r\nHost: vorn\r\n\r\n")
            self.assertTrue(server.wait_for_line(r"^lookup name : abc\.vorn$"))
            time.sleep(0.1)
            sock.close()
            time.sleep(0.2)
            # The drain owes it nothing now: the server ends at once, not at
            # the drain's limit (2 s).
            start = time.monotonic()
            server.send_signal(signal.SIGTERM)
            self.assertEqual(server.wait(10), 0)
            self.assertLess(time.monotonic() - start, 1.2 * harness.SLOW)


if __name__ == "__main__":
    unittest.main()
