#!/usr/bin/env python3
"""Clients behind a proxy, and a peer that lies about them, on loopback only.

    proxies_bench.py crowd --proxy-port N --cafile C --whois-port W --http-port H --pid P --seconds S
    proxies_bench.py untrusted KIND --whois-port W --http-port H --pid P --seconds S

crowd: 200 clients, each from its own loopback address (127.20.x.y) on its
own keep-alive TLS connection to the proxy (nginx with the shipped
snippet), each asking abc.vorn 10 times a second (far under its own rate,
2,000 lookups a second in all); a legitimate WHOIS client (127.0.0.2) and a
legitimate RDAP client (127.0.0.3) ask the server directly beside them.

untrusted: a peer the server does not trust (127.0.0.5) pipelines lookups
straight at the HTTP port as fast as it can, each with an X-Forwarded-For
that rotates (KIND rotating: a new address every request) or names a
victim (KIND victim: 127.0.0.3, the legitimate RDAP client's address).

Each prints one JSON line: the clients' counts and answer times, the
legitimate clients' asked, answered and slowest, the server's peak memory.
"""

import argparse
import http.client
import json
import multiprocessing
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_http  # noqa: E402  (the legitimate clients and the memory sampler)

CLIENTS = 200
PER_SECOND = 10


def crowd_worker(first, count, port, cafile, seconds, results):
    context = ssl.create_default_context(cafile=cafile)
    lock = threading.Lock()
    statuses, times = {}, []

    def client(i):
        source = "127.20.%d.%d" % (i // 250, i % 250 + 1)
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, source_address=(source, 0), context=context)
        end = time.monotonic() + seconds
        next_at = time.monotonic() + (i % PER_SECOND) / (PER_SECOND * 10)
        mine, mytimes = {}, []
        while time.monotonic() < end:
            time.sleep(max(0, next_at - time.monotonic()))
            next_at += 1 / PER_SECOND
            start = time.monotonic()
            try:
                conn.request("GET", "/domain/abc.vorn")
                response = conn.getresponse()
                response.read()
                status = response.status
            except (OSError, http.client.HTTPException):
                status = "error"
                conn.close()
            mytimes.append(time.monotonic() - start)
            mine[status] = mine.get(status, 0) + 1
        conn.close()
        with lock:
            for k, v in mine.items():
                statuses[k] = statuses.get(k, 0) + v
            times.extend(mytimes)

    threads = [threading.Thread(target=client, args=(first + i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.put(("crowd", statuses, times))


def untrusted_worker(kind, port, seconds, results):
    statuses = {}
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.0.5", 0))
            batch = []
            for _ in range(100):
                n += 1
                forwarded = ("10.%d.%d.%d" % (n // 62500 % 250, n // 250 % 250, n % 250 + 1) if kind == "rotating"
                             else hostile_http.LEGIT_RDAP_SOURCE)
                batch.append("GET /domain/abc.vorn HTTP/1.1\r\nHost: vorn\r\nX-Forwarded-For: %s\r\n\r\n" % forwarded)
            s.sendall("".join(batch).encode())
            for _ in range(100):
                status, _, close = hostile_http.read_response(s)
                statuses[status] = statuses.get(status, 0) + 1
                if close:
                    break
            s.close()
        except OSError:
            statuses["error"] = statuses.get("error", 0) + 1
    results.put(("attack", statuses, []))


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def run(args):
    ctx = multiprocessing.get_context("fork")
    results = ctx.Queue()
    legit_seconds = max(1.0, args.seconds - 2)
    procs = [ctx.Process(target=hostile_http.sampler, args=(args.pid, args.seconds + 1, results))]
    if args.command == "crowd":
        per = CLIENTS // 4
        for w in range(4):
            procs.append(ctx.Process(target=crowd_worker,
                                     args=(w * per, per, args.proxy_port, args.cafile, args.seconds, results)))
    else:
        procs.append(ctx.Process(target=untrusted_worker, args=(args.kind, args.http_port, args.seconds, results)))
    for p in procs:
        p.start()
    time.sleep(1)
    for target, a in ((hostile_http.whois_client, (args.whois_port, legit_seconds, results)),
                      (hostile_http.rdap_client, (args.http_port, legit_seconds, results))):
        procs.append(ctx.Process(target=target, args=a))
        procs[-1].start()
    got, statuses, times = {}, {}, []
    for _ in procs:
        r = results.get(timeout=args.seconds + 60)
        if r[0] in ("crowd", "attack"):
            for k, v in r[1].items():
                statuses[str(k)] = statuses.get(str(k), 0) + v
            times.extend(r[2])
        else:
            got[r[0]] = r[1:]
    for p in procs:
        p.join()
    whois, rdap = got["whois"], got["rdap"]
    row = {
        "label": args.label, "command": args.command, "kind": args.kind, "seconds": args.seconds,
        "statuses": dict(sorted(statuses.items())), "asked": sum(statuses.values()),
        "p50_ms": round(percentile(times, 50) * 1000, 1), "p99_ms": round(percentile(times, 99) * 1000, 1),
        "max_ms": round(max(times, default=0) * 1000, 1),
        "peak_hwm_kib": hostile_http.status_kib(args.pid, "VmHWM"),
        "whois_asked": whois[0], "whois_answered": whois[1], "whois_worst_ms": round(whois[2] * 1000, 1),
        "rdap_asked": rdap[0], "rdap_answered": rdap[1], "rdap_worst_ms": round(rdap[2] * 1000, 1),
    }
    print(json.dumps(row), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["crowd", "untrusted"])
    parser.add_argument("kind", nargs="?", default="", choices=["", "rotating", "victim"])
    parser.add_argument("--proxy-port", type=int)
    parser.add_argument("--cafile")
    parser.add_argument("--whois-port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--label", default="")
    run(parser.parse_args())


if __name__ == "__main__":
    main()
