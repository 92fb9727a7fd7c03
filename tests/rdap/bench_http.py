#!/usr/bin/env python3
"""Figures for the HTTP front end's choice of library, on loopback:

    tests/rdap/bench_http.py [--server CMD...]   (default: the built fake_rdap_server)

- memory per idle keep-alive connection: N (700) connections that each made one
  request and stay open, the server's resident memory before and after;
- requests a second on one core: keep-alive connections sending pipelined
  GETs; the server's own CPU time (user + system, from /proc) per request,
  so the figure does not depend on how fast this client is.

The server command must print "serving PORT" on its first line. Stops by
itself; every connection goes to 127.0.0.1.
"""

import argparse
import os
import re
import resource
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICK = os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def request(path):
    return ("GET %s HTTP/1.1\r\nHost: bench\r\n\r\n" % path).encode()


def read_answers(sock, count, buf=b""):
    """Reads until `count` answers ended (by their Content-Length)."""
    done = 0
    while done < count:
        end = buf.find(b"\r\n\r\n")
        if end >= 0:
            m = re.search(rb"Content-Length: (\d+)", buf[:end], re.I)
            total = end + 4 + int(m.group(1))
            if len(buf) >= total:
                buf = buf[total:]
                done += 1
                continue
        chunk = sock.recv(1 << 16)
        if not chunk:
            raise RuntimeError("closed after %d answers" % done)
        buf += chunk
    return buf


def idle_memory(pid, port, path, count):
    base = rss_kib(pid)
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request(path))
        read_answers(s, 1)
        socks.append(s)
    time.sleep(0.5)
    after = rss_kib(pid)
    for s in socks:
        s.close()
    return (after - base) * 1024 / count


def throughput(pid, port, path, connections, pipeline, rounds):
    socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(connections)]
    batch = request(path) * pipeline
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    for _ in range(rounds):
        for s in socks:
            s.sendall(batch)
        for s in socks:
            read_answers(s, pipeline)
    cpu, wall = cpu_seconds(pid) - start_cpu, time.monotonic() - start
    for s in socks:
        s.close()
    n = connections * pipeline * rounds
    return n, n / cpu if cpu > 0 else float("inf"), n / wall


def main():
    p = argparse.ArgumentParser()
    # Below the fake server's crowding threshold (3/4 of its 1,024 connections).
    p.add_argument("--idle", type=int, default=700)
    p.add_argument("--path", default="/help")
    p.add_argument("--server", nargs="+",
                   default=[os.environ.get("VORN_RDAP_FAKE", os.path.join(HERE, "../../build/fake_rdap_server")),
                            "127.0.0.1:0", "60", "1000000"])
    a = p.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, a.idle + 256)), hard))
    proc = subprocess.Popen(a.server, stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.match(r"serving (\d+)", proc.stdout.readline()).group(1))
        warm = throughput(proc.pid, port, a.path, 4, 8, 50)  # warms caches and the allocator
        per_conn = idle_memory(proc.pid, port, a.path, a.idle)
        n, per_cpu_s, per_wall_s = throughput(proc.pid, port, a.path, 16, 16, 400)
        print("server: %s" % " ".join(a.server))
        print("idle keep-alive connections: %d, resident memory per connection: %.0f bytes" % (a.idle, per_conn))
        print("requests: %d of %s, %.0f per second of the server's CPU (one core), %.0f per second of wall time"
              % (n, a.path, per_cpu_s, per_wall_s))
        del warm
    finally:
        proc.terminate()
        proc.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
