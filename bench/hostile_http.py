#!/usr/bin/env python3
"""Hostile HTTP against the server's RDAP front end, on loopback only.

    hostile_http.py row KIND --whois-port P --http-port Q --pid PID --seconds S --label L

runs one attack of KIND for S seconds while a legitimate WHOIS client (from
127.0.0.2, one query at a time) and a legitimate RDAP client (from 127.0.0.3,
keep-alive, one request at a time) ask abc.vorn beside it, each in a process
of its own so that the attacker's work does not delay them. It samples the
server's resident memory and prints one JSON line: the attack's own counts,
the server's peak (VmHWM, and the highest VmRSS sampled), and for each
legitimate client the queries asked, answered and the slowest answer.

Kinds (every one stops by itself at the time, and aims only at 127.0.0.1):
  idle      10,000 keep-alive connections that each make one request and then
            stay silent, reopened when the server ends them
  slowhead  2,000 connections sending their headers a byte a second
  bighead   connections each sending a 1 MB header, again and again
  bigbody   connections each sending a 100 MB request body, again and again
  pipeline  one connection sending GETs back to back as fast as it can,
            reading the answers beside (reconnecting when told to close)
  crowd     1,000 addresses, each under the query rate (100 lookups a
            second on its own keep-alive connection)
  pipe4help, pipe4domain
            one address on 4 keep-alive connections, each keeping 100
            requests of /help (or /domain/abc.vorn) in flight
  none      no attack: the legitimate clients alone
"""

import argparse
import asyncio
import json
import multiprocessing
import socket
import sys
import time

NAME = "abc.vorn"
TARGET = "127.0.0.1"
LEGIT_WHOIS_SOURCE = "127.0.0.2"
LEGIT_RDAP_SOURCE = "127.0.0.3"
LEGIT_INTERVAL = 0.05  # 20 queries a second each: far under the query rate


def source(i, second_octet=3):
    """Attackers' loopback source addresses 127.N.x.y, 250 to a block."""
    return "127.%d.%d.%d" % (second_octet + i // 62500, (i // 250) % 250, 1 + i % 250)


# --- the legitimate clients ---------------------------------------------------

def whois_client(port, seconds, results):
    asked = answered = 0
    worst = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked += 1
        start = time.monotonic()
        try:
            s = socket.create_connection((TARGET, port), timeout=5, source_address=(LEGIT_WHOIS_SOURCE, 0))
            s.sendall((NAME + "\r\n").encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            s.close()
            took = time.monotonic() - start
            if NAME.encode() in data.lower():
                answered += 1
                worst = max(worst, took)
        except OSError:
            pass
        time.sleep(LEGIT_INTERVAL)
    results.put(("whois", asked, answered, worst))


def read_response(s):
    """One HTTP answer: (status, body). Raises OSError on a closed connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    close = False
    for line in lines[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == "content-length":
            length = int(value.strip())
        if key.strip().lower() == "connection" and value.strip().lower() == "close":
            close = True
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        body += chunk
    return status, body, close


def rdap_client(port, seconds, results):
    """Keep-alive, one request at a time; an idle connection the server
    ended is reopened and the request sent again, as HTTP clients do."""
    asked = answered = reconnects = 0
    worst = 0.0
    statuses = {}
    s = None
    request = ("GET /domain/%s HTTP/1.1\r\nHost: rdap.vorn\r\nAccept: application/rdap+json\r\n\r\n" % NAME).encode()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked += 1
        start = time.monotonic()
        for attempt in range(2):
            try:
                if s is None:
                    s = socket.create_connection((TARGET, port), timeout=5, source_address=(LEGIT_RDAP_SOURCE, 0))
                    reconnects += attempt
                s.sendall(request)
                status, body, close = read_response(s)
                took = time.monotonic() - start
                statuses[status] = statuses.get(status, 0) + 1
                if status == 200 and b'"ldhName"' in body:
                    answered += 1
                    worst = max(worst, took)
                if close:
                    s.close()
                    s = None
                break
            except OSError:
                if s is not None:
                    s.close()
                s = None
        time.sleep(LEGIT_INTERVAL)
    results.put(("rdap", asked, answered, worst, reconnects, statuses))


def sampler(pid, seconds, results):
    peak = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        peak = max(peak, status_kib(pid, "VmRSS"))
        time.sleep(0.05)
    results.put(("rss", peak))


def status_kib(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# --- the attacks ----------------------------------------------------------------

class Counts(dict):
    def add(self, key, n=1):
        self[key] = self.get(key, 0) + n


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length, close = 0, False
    for line in lines[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == "content-length":
            length = int(value.strip())
        if key.strip().lower() == "connection" and value.strip().lower() == "close":
            close = True
    if length:
        await reader.readexactly(length)
    return status, close


async def connect(i, port, second_octet=3):
    return await asyncio.open_connection(TARGET, port, local_addr=(source(i, second_octet), 0))


async def idle_one(i, port, end, counts):
    while time.monotonic() < end:
        writer = None
        try:
            reader, writer = await connect(i, port)
            counts.add("connects")
            writer.write(b"GET /help HTTP/1.1\r\nHost: rdap.vorn\r\n\r\n")
            status, _ = await read_answer(reader)
            counts.add("status_%d" % status)
            # Silent until the server ends it, or the time is up.
            await asyncio.wait_for(reader.read(1), timeout=max(0.01, end - time.monotonic()))
            counts.add("ended_by_server")
        except asyncio.TimeoutError:
            pass
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            counts.add("error_" + type(e).__name__)
        finally:
            if writer is not None:
                writer.close()
        await asyncio.sleep(0.2)


async def slowhead_one(i, port, end, counts):
    request = b"GET /help HTTP/1.1\r\nHost: rdap.vorn\r\nX-Slow: " + b"a" * 4000
    while time.monotonic() < end:
        writer = None
        try:
            reader, writer = await connect(i, port)
            counts.add("connects")
            for byte in request:
                if time.monotonic() >= end:
                    break
                writer.write(bytes([byte]))
                await writer.drain()
                counts.add("bytes")
                # A second between bytes, unless the server has ended it.
                try:
                    if not await asyncio.wait_for(reader.read(4096), timeout=1.0):
                        counts.add("ended_by_server")
                        break
                    counts.add("answered")
                    break
                except asyncio.TimeoutError:
                    pass
        except (OSError, ValueError) as e:
            counts.add("error_" + type(e).__name__)
        finally:
            if writer is not None:
                writer.close()
        await asyncio.sleep(0.2)


async def big_one(i, port, end, counts, head_bytes, body_bytes):
    """A request with a header of head_bytes, or a body of body_bytes, sent
    as fast as the server takes it; the answer read beside."""
    chunk = b"a" * 65536
    while time.monotonic() < end:
        writer = None
        try:
            reader, writer = await connect(i, port)
            counts.add("connects")
            answer = asyncio.ensure_future(read_answer(reader))
            answer.add_done_callback(lambda f: f.cancelled() or f.exception())
            if head_bytes:
                writer.write(b"GET /help HTTP/1.1\r\nHost: rdap.vorn\r\nX-Big: ")
                remaining = head_bytes
            else:
                # POST on half the connections, GET on the others.
                writer.write(b"%s /domain/abc.vorn HTTP/1.1\r\nHost: rdap.vorn\r\n"
                             b"Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % (b"POST" if i % 2 else b"GET", body_bytes))
                remaining = body_bytes
            while remaining > 0 and time.monotonic() < end and not answer.done() and not writer.transport.is_closing():
                piece = chunk[:min(remaining, len(chunk))]
                writer.write(piece)
                await writer.drain()
                remaining -= len(piece)
                counts.add("bytes_offered", len(piece))  # handed to asyncio, not all taken by the server
            if head_bytes and remaining == 0:
                writer.write(b"\r\n\r\n")
            counts.add("requests_sent_whole" if remaining == 0 else "requests_cut_short")
            status, _ = await asyncio.wait_for(answer, timeout=max(0.01, end - time.monotonic()))
            counts.add("status_%d" % status)
        except asyncio.TimeoutError:
            counts.add("no_answer")
        except (OSError, asyncio.IncompleteReadError, ValueError):
            # The server answered and closed while this was still sending:
            # asyncio then drops the answer it had read.
            counts.add("closed_by_server_while_sending")
        finally:
            if writer is not None:
                writer.close()


async def pipeline_one(i, port, end, counts):
    request = b"GET /domain/abc.vorn HTTP/1.1\r\nHost: rdap.vorn\r\n\r\n"
    batch = request * 64
    while time.monotonic() < end:
        writer = None
        try:
            reader, writer = await connect(i, port)
            counts.add("connects")

            async def read_all():
                while True:
                    status, close = await read_answer(reader)
                    counts.add("status_%d" % status)
                    if close:
                        return

            answers = asyncio.ensure_future(read_all())
            answers.add_done_callback(lambda f: f.cancelled() or f.exception())
            while time.monotonic() < end and not answers.done() and not writer.transport.is_closing():
                writer.write(batch)
                await writer.drain()
                counts.add("requests_sent", 64)
            if not answers.done():
                answers.cancel()
            try:
                await answers
            except (asyncio.CancelledError, asyncio.IncompleteReadError, OSError) as e:
                # The server closing after its last answer resets a connection
                # with requests still unread: answers in flight are lost here.
                counts.add("reset_" + type(e).__name__)
        except (OSError, asyncio.IncompleteReadError, ValueError):
            # The server closed after its 100th answer (or its 429s) while
            # this was still sending: asyncio drops what it had read.
            counts.add("closed_by_server_while_sending")
        finally:
            if writer is not None:
                writer.close()


async def pipeline_held(port, end, counts, path, in_flight):
    """One of several connections from one address, each keeping `in_flight`
    requests of `path` outstanding: a new one sent for every answer read."""
    request = ("GET %s HTTP/1.1\r\nHost: rdap.vorn\r\n\r\n" % path).encode()
    while time.monotonic() < end:
        writer = None
        try:
            reader, writer = await connect(0, port)
            counts.add("connects")
            writer.write(request * in_flight)
            counts.add("requests_sent", in_flight)
            while time.monotonic() < end:
                status, close = await asyncio.wait_for(read_answer(reader), timeout=max(0.01, end - time.monotonic()))
                counts.add("status_%d" % status)
                if close:
                    break
                writer.write(request)
                counts.add("requests_sent")
        except asyncio.TimeoutError:
            break
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            # The server closed after its last answer with requests unread.
            counts.add("closed_" + type(e).__name__)
        finally:
            if writer is not None:
                writer.close()


async def crowd_one(i, port, end, counts, per_second):
    request = b"GET /domain/abc.vorn HTTP/1.1\r\nHost: rdap.vorn\r\n\r\n"
    writer = None
    next_at = time.monotonic()
    while time.monotonic() < end:
        try:
            if writer is None:
                reader, writer = await connect(i, port)
                counts.add("connects")
            writer.write(request)
            status, close = await asyncio.wait_for(read_answer(reader), timeout=max(0.01, end - time.monotonic()))
            counts.add("status_%d" % status)
            if close:
                writer.close()
                writer = None
        except asyncio.TimeoutError:
            break
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            counts.add("error_" + type(e).__name__)
            if writer is not None:
                writer.close()
            writer = None
            await asyncio.sleep(0.1)
        next_at += 1.0 / per_second
        await asyncio.sleep(max(0.0, next_at - time.monotonic()))
    if writer is not None:
        writer.close()


def attack_plan(kind):
    """(clients, coroutine factory) for each kind."""
    plans = {
        "idle": (10000, lambda i, p, e, c: idle_one(i, p, e, c)),
        "slowhead": (2000, lambda i, p, e, c: slowhead_one(i, p, e, c)),
        "bighead": (32, lambda i, p, e, c: big_one(i, p, e, c, 1000 * 1000, 0)),
        "bigbody": (8, lambda i, p, e, c: big_one(i, p, e, c, 0, 100 * 1000 * 1000)),
        "pipeline": (1, lambda i, p, e, c: pipeline_one(i, p, e, c)),
        "crowd": (1000, lambda i, p, e, c: crowd_one(i, p, e, c, 100)),
        # One address, 4 keep-alive connections, 100 requests in flight on each.
        "pipe4help": (4, lambda i, p, e, c: pipeline_held(p, e, c, "/help", 100)),
        "pipe4domain": (4, lambda i, p, e, c: pipeline_held(p, e, c, "/domain/abc.vorn", 100)),
        # No attack: the legitimate clients alone, for the rows beside.
        "none": (0, None),
    }
    return plans[kind]


async def attack(kind, port, seconds, counts):
    clients, make = attack_plan(kind)
    end = time.monotonic() + seconds
    if clients == 0:
        await asyncio.sleep(seconds)
        counts["clients"] = 0
        return
    # Spread the connects over the first second rather than all in one go.
    tasks = []
    for i in range(clients):
        tasks.append(asyncio.ensure_future(make(i, port, end, counts)))
        if i % 500 == 499:
            await asyncio.sleep(0.05)
    await asyncio.wait(tasks, timeout=seconds + 5)
    for t in tasks:
        t.cancel()
    counts["clients"] = clients


def run_row(args):
    ctx = multiprocessing.get_context("fork")
    results = ctx.Queue()
    # The legitimate clients start a second after the attack, once it is on,
    # and stop a second before its end.
    legit_seconds = max(1.0, args.seconds - 2)
    procs = [ctx.Process(target=sampler, args=(args.pid, args.seconds + 1, results))]
    counts = Counts()

    async def main():
        attacking = asyncio.ensure_future(attack(args.kind, args.http_port, args.seconds, counts))
        await asyncio.sleep(1)
        for target, a in ((whois_client, (args.whois_port, legit_seconds, results)),
                          (rdap_client, (args.http_port, legit_seconds, results))):
            procs.append(ctx.Process(target=target, args=a))
            procs[-1].start()
        await attacking

    procs[0].start()
    asyncio.run(main())
    got = {}
    for _ in procs:
        r = results.get(timeout=30)
        got[r[0]] = r[1:]
    for p in procs:
        p.join()
    whois, rdap = got["whois"], got["rdap"]
    row = {
        "label": args.label, "kind": args.kind, "seconds": args.seconds,
        "attack": dict(sorted(counts.items())),
        "peak_hwm_kib": status_kib(args.pid, "VmHWM"), "peak_rss_sampled_kib": got["rss"][0],
        "whois_asked": whois[0], "whois_answered": whois[1], "whois_worst_ms": round(whois[2] * 1000, 1),
        "rdap_asked": rdap[0], "rdap_answered": rdap[1], "rdap_worst_ms": round(rdap[2] * 1000, 1),
        "rdap_reconnects": rdap[3], "rdap_statuses": {str(k): v for k, v in sorted(rdap[4].items())},
        "server_alive": status_kib(args.pid, "VmRSS") > 0,
    }
    print(json.dumps(row), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["row"])
    parser.add_argument("kind", choices=["idle", "slowhead", "bighead", "bigbody", "pipeline", "crowd", "pipe4help",
                                         "pipe4domain", "none"])
    parser.add_argument("--whois-port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=12)
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    if not args.label:
        args.label = "hostile-" + args.kind
    run_row(args)


if __name__ == "__main__":
    sys.exit(main())
