"""Soak: one vorn-whoisd kept running for a long time against a stand-in
daemon that is restarted in a new mode every round (plain, answering twice,
late, out of order), with a mix of clients each round: plain queries of every
sample name and of unknown names, clients that reset before, during and after
their answer, slow readers of a 200 KB answer, empty and overlong lines, a
burst of connections at once, and queries in flight when the daemon is
killed. Every query sent gets exactly one outcome; any outcome the rules do
not allow is a loss. The server's VmRSS is printed every 30 s.

    python3 soak.py [--minutes M | --count N]     (default: 60 minutes)

Exit status 0 when there was no loss and no crash.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import sys
import threading
import time

import faults_support as fs
from faults_support import harness, samples

MODES = [[], ["-D", "2"], ["-d", "150"], ["-j", "120"], ["-D", "3", "-j", "40", "-d", "20"]]
UNKNOWN = "nobody-%d.vorn"


class Soak:
    def __init__(self, records, big_name, big_answer):
        self.records = records
        self.big_name, self.big_answer = big_name, big_answer
        self.tally = fs.Tally()     # outcomes of queries that expect an answer
        self.losses = []
        self.crashes = 0
        self.queries = 0
        self.lock = threading.Lock()
        self.endpoint = harness.new_endpoint()
        self.stub = harness.Stub(records=records, endpoint=self.endpoint, args=["-q"])
        self.server = None
        self.start_server()
        self.rss = []
        self.started = time.monotonic()

    def start_server(self):
        self.server = harness.Server(self.endpoint)
        self.pid = fs.server_pid(self.server)

    def record(self, kind, allowed, detail):
        with self.lock:
            self.queries += 1
            self.tally.add(kind, detail)
            if kind not in allowed:
                self.losses.append((kind, round(time.monotonic() - self.started, 1), detail))

    # One client of each sort; each returns after recording its outcome.
    def plain(self, name, allowed=("answer",)):
        try:
            answer = harness.query(self.server.port, name.encode() + b"\r\n", timeout=60)
        except OSError as error:
            answer = None
            name = "%s (%s)" % (name, error)
        self.record(fs.classify(name, answer), allowed, (name, answer[:200] if answer else answer))

    def reset_client(self, how):
        payload = b"abc.vorn\r\n"
        try:
            if how == "before":
                fs.query_reset(self.server.port, b"")
            elif how == "after-line":
                fs.query_reset(self.server.port, payload)
            else:  # during the big answer
                fs.query_reset(self.server.port, self.big_name.encode() + b"\r\n", read=4096)
            kind = "reset-by-client"
        except OSError as error:
            kind = "wrong"
            how = "%s (%s)" % (how, error)
        self.record(kind, ("reset-by-client",), how)

    def slow(self):
        try:
            answer = fs.slow_read(self.server.port, self.big_name.encode() + b"\r\n")
            kind = "answer" if answer == self.big_answer else "wrong"
        except OSError as error:
            answer, kind = str(error), "wrong"
        self.record(kind, ("answer",), ("slow", len(answer)))

    def refused_line(self, payload):
        try:
            answer = harness.query(self.server.port, payload, timeout=60)
        except OSError as error:
            answer = str(error).encode()
        self.record("closed" if answer == b"" else "wrong", ("closed",), answer[:100])

    def clients(self, rng, n):
        names = [n for n in samples.NAMES] + [UNKNOWN % i for i in range(3)]
        jobs = []
        for _ in range(n):
            r = rng.random()
            if r < 0.70:
                jobs.append((self.plain, rng.choice(names)))
            elif r < 0.80:
                jobs.append((self.reset_client, rng.choice(["before", "after-line", "during"])))
            elif r < 0.85:
                jobs.append((self.slow,))
            elif r < 0.90:
                jobs.append((self.refused_line, b"\r\n"))
            elif r < 0.92:
                jobs.append((self.refused_line, b"x" * 65536))
            else:
                jobs.append((self.plain, "abc.vorn"))
        return jobs

    def restart_stub(self, args):
        self.stub.stop()
        self.stub = harness.Stub(records=self.records, endpoint=self.endpoint, args=["-q"] + args)
        # Until the server has reconnected, queries may fail at once.
        if not self.wait_reconnected():
            self.losses.append(("daemon-not-reconnected", args))

    def kill_in_flight(self):
        self.stub.stop()
        self.stub = harness.Stub(records=self.records, endpoint=self.endpoint,
                                 args=["-q", "-d", "3000"])
        self.wait_reconnected()
        seen = len([l for l in self.server.stdout_lines() if l.startswith("lookup name : ")])
        n = 8
        with concurrent.futures.ThreadPoolExecutor(n) as pool:
            futures = [pool.submit(self.plain, "abc.vorn", ("no_info",)) for _ in range(n)]
            # Every query has reached the server before the daemon goes.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                now = len([l for l in self.server.stdout_lines() if l.startswith("lookup name : ")])
                if now >= seen + n:
                    break
                time.sleep(0.02)
            time.sleep(0.2)
            self.stub.stop()
            for f in futures:
                f.result()

    def wait_reconnected(self):
        """True once a query is answered again (within 30 s): the link is up.
        A late daemon (-d 3000) answers after 3 s."""
        answered, _ = harness.until_answered(
            self.server.port, lambda answer: fs.classify("abc.vorn", answer) == "answer")
        return answered

    def burst(self, n):
        names = [rng_name for rng_name in samples.NAMES]
        payloads = [(names[i % len(names)] + "\r\n").encode() for i in range(n)]
        results = fs.burst(self.server.port, payloads, timeout=120)
        for payload, answer in zip(payloads, results):
            name = payload[:-2].decode()
            self.record(fs.classify(name, answer), ("answer",), ("burst", name, answer and answer[:100]))

    def check_alive(self):
        if self.server.alive():
            return
        self.crashes += 1
        print("server died: status %s, stderr tail %r" % (self.server.terminate(),
              self.server.stderr_lines()[-10:]), flush=True)
        self.start_server()

    def sample_rss(self, started, stop):
        while not stop.wait(30):
            self.print_rss(started)

    def print_rss(self, started):
        rss = fs.vm_rss_kib(self.pid)
        self.rss.append(rss)
        print("rss t=%5ds VmRSS=%s KiB queries=%d losses=%d" % (
            time.monotonic() - started, rss, self.queries, len(self.losses)), flush=True)


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--minutes", type=float)
    group.add_argument("--count", type=int, help="stop after about this many queries")
    args = parser.parse_args()
    minutes = args.minutes if args.minutes is not None else (None if args.count else 60)

    records = os.path.join(harness.private_dir(), "soak-records.json")
    big_name, big_answer = fs.big_records(records)
    # The sample names too, so that every kind of record is asked for.
    import json
    doc = json.load(open(records))
    doc["names"].update(json.load(open(harness.RECORDS))["names"])
    json.dump(doc, open(records, "w"))

    soak = Soak(records, big_name, big_answer)
    rng = random.Random(4343)
    started = time.monotonic()
    stop = threading.Event()
    soak.print_rss(started)
    sampler = threading.Thread(target=soak.sample_rss, args=(started, stop), daemon=True)
    sampler.start()
    rounds = 0
    try:
        while True:
            if minutes is not None and time.monotonic() - started >= minutes * 60:
                break
            if args.count and soak.queries >= args.count:
                break
            mode = MODES[rounds % len(MODES)]
            soak.restart_stub(mode)
            with concurrent.futures.ThreadPoolExecutor(24) as pool:
                for f in [pool.submit(*job) for job in soak.clients(rng, 400)]:
                    f.result()
            soak.burst(300 if rounds % 2 else 1000)
            if rounds % 3 == 2:
                soak.kill_in_flight()
            soak.check_alive()
            rounds += 1
            print("round %d (daemon %s): %s" % (rounds, " ".join(mode) or "plain", soak.tally),
                  flush=True)
    finally:
        stop.set()
        soak.print_rss(started)
    rss = [r for r in soak.rss if r]
    print("soak: %d rounds in %.1f min, %d queries; outcomes: %s" % (
        rounds, (time.monotonic() - started) / 60, soak.queries, soak.tally))
    print("soak: losses %d, crashes %d, VmRSS start %s KiB, end %s KiB, max %s KiB" % (
        len(soak.losses), soak.crashes, rss[0] if rss else "?", rss[-1] if rss else "?",
        max(rss) if rss else "?"))
    for loss in soak.losses[:10]:
        print("loss: %r" % (loss,))
    # The messaging library's warnings say why queries failed, if any did.
    notes = collections.Counter(l for l in soak.server.stdout_lines()
                                if not l.startswith("lookup name : "))
    notes.update(soak.server.stderr_lines())
    for line, count in notes.most_common(30):
        print("server: %6d x %s" % (count, line))
    soak.server.terminate()
    soak.stub.stop()
    return 0 if not soak.losses and not soak.crashes else 1


if __name__ == "__main__":
    sys.exit(main())
