#!/usr/bin/env python3
"""Turns the JSON lines of scripts/bench.sh into one Markdown table.

  bench_table.py RUNS.jsonl --cores N --leak-count N   prints the table
  bench_table.py RUNS.jsonl --check-errors             exit 1 if a run had errors
"""
import argparse
import json
import statistics
import sys

ERRORS = ("connect_errors", "resets", "timeouts", "wrong_answers", "other_errors")
LEAK_NOISE_KIB = 1024  # what allocator caches and page rounding may move
# Targets under attack: the whole process within 64 MiB on a 512 MiB board,
# memory back within 8 MiB of where it was, every legitimate query answered
# within a second.
ATTACK_PEAK_KIB = 64 * 1024
ATTACK_AFTER_GROWTH_KIB = 8 * 1024
ATTACK_WORST_MS = 1000
ATTACKS = (("attack-stuck", "stuck on 65,000 bytes, no LF"),
           ("attack-trickle", "trickling a byte a second"),
           ("attack-unread", "never reading a 30 KB answer"),
           ("attack-hollow", "reading a 30 KB reply of 10,000 empty objects, asking again a second later"),
           ("attack-oversize", "asking unknown names of a daemon that answers them with 50 MB replies"))
# Rows whose daemon fails requests by design: each oversized reply ends its
# session, and the requests waiting on it, the legitimate client's among
# them, are answered "; cannot find info on". Those count as answered there,
# and the share with the records is shown beside them.
DAEMON_FAILS = {"attack-oversize"}


def load(path):
    runs = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                rec = json.loads(line)
                runs.setdefault(rec["label"], []).append(rec)
    return runs


def median(runs, label, key):
    values = [r[key] for r in runs.get(label, []) if key in r]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    if value is None:
        return "—"
    if isinstance(value, float) and digits == 0:
        return f"{value:,.0f}"
    return f"{value:,.{digits}f}" if isinstance(value, float) else f"{value:,}"


def verdict(ok):
    if ok is None:
        return "—"
    return "met" if ok else "**missed**"


def rows(runs, leak_count):
    rtt = median(runs, "rtt", "p50_ms")
    out = []
    ours, ref = median(runs, "ours-1", "p50_ms"), median(runs, "ref-1", "p50_ms")
    bound = ref + 3 * rtt + 0.1 if None not in (ref, rtt) else None
    out.append(("daemon round trip (rpc.vns_resolve), p50 ms", rtt, None, None, "measured", None))
    out.append(("fast daemon, 1 client: p50 ms", ours, ref, ours / ref if ours and ref else None,
                f"≤ ref + 3 × rtt + 0.1 = {fmt(bound, 3)}", ours <= bound if None not in (ours, bound) else None))
    o99, r99 = median(runs, "ours-1", "p99_ms"), median(runs, "ref-1", "p99_ms")
    out.append(("fast daemon, 1 client: p99 ms", o99, r99, o99 / r99 if o99 and r99 else None, "", None))
    for c in (64, 256):
        oq, rq = median(runs, f"ours-{c}", "qps"), median(runs, f"ref-{c}", "qps")
        ratio = oq / rq if oq and rq else None
        out.append((f"fast daemon, {c} clients: q/s", oq, rq, ratio, "≥ 55% of ref",
                    ratio >= 0.55 if ratio is not None else None))
        o99, r99 = median(runs, f"ours-{c}", "p99_ms"), median(runs, f"ref-{c}", "p99_ms")
        out.append((f"fast daemon, {c} clients: p99 ms", o99, r99, o99 / r99 if o99 and r99 else None, "", None))
    ideal = 1000 / (3 * 0.050)
    sq = median(runs, "slow-1000", "qps")
    out.append(("slow daemon (50 ms), 1,000 clients: q/s", sq, ideal, sq / ideal if sq else None,
                "≥ 90% of ideal (the ref column)", sq / ideal >= 0.9 if sq else None))
    rest = median(runs, "rest", "rss_kib")
    out.append(("memory at rest: VmRSS KiB", rest, None, None, "≤ 10,240", rest <= 10240 if rest else None))
    per = median(runs, "idle", "bytes_per_connection")
    idle = f"{runs['idle'][0]['connections']:,}" if runs.get("idle") else "—"
    out.append((f"{idle} idle connections: growth, bytes per connection", per, None, None, "≤ 2,048",
                per <= 2048 if per is not None else None))
    qms = median(runs, "idle", "query_ms")
    answered = [r.get("answer_ok") and r.get("opened") == r.get("connections") for r in runs.get("idle", [])]
    out.append((f"{idle} idle connections: one query meanwhile, ms", qms, None, None, "answered at once",
                all(answered) if answered else None))
    mark, end = median(runs, "leak", "rss_mark_kib"), median(runs, "leak", "rss_end_kib")
    growth = end - mark if None not in (mark, end) else None
    out.append((f"after {leak_count:,} queries: VmRSS KiB (ref column: after 10,000)", end, mark,
                end / mark if end and mark else None, f"growth {fmt(growth, 0)} KiB ≤ {LEAK_NOISE_KIB:,} (noise)",
                growth <= LEAK_NOISE_KIB if growth is not None else None))
    return out


def mib(kib):
    return f"{kib / 1024:,.1f}" if isinstance(kib, (int, float)) and kib >= 0 else "—"


def attack_row(label, what, r, log):
    answered = r["legit_answered"]
    if label in DAEMON_FAILS:
        answered += r.get("legit_cannot_find", 0)
    share = answered / r["legit_asked"] if r["legit_asked"] else 0
    records = ""
    if answered != r["legit_answered"]:
        records = f"; {100 * r['legit_answered'] / r['legit_asked']:.1f}% with its records"
    missed = []
    if r["rss_peak_kib"] > ATTACK_PEAK_KIB:
        missed.append("peak")
    if r["rss_after_kib"] > r["rss_before_kib"] + ATTACK_AFTER_GROWTH_KIB:
        missed.append("memory after")
    if share < 1 or r["legit_worst_ms"] > ATTACK_WORST_MS or not r["answer_after_ok"]:
        missed.append("legitimate client")
    if r["fds_after"] != r["fds_before"]:
        missed.append("descriptors")
    verdict = "met" if not missed else "**missed**: " + ", ".join(missed)
    return (f"| {r['connections']:,} from {r['sources']} addresses {what}, {r['seconds']:.0f} s "
            f"| {mib(r['rss_peak_kib'])} | {mib(r['rss_before_kib'])} → {mib(r['rss_after_kib'])} "
            f"| {answered:,} of {r['legit_asked']:,} ({100 * share:.1f}%{records}) | {r['legit_worst_ms']:,.0f} "
            f"| {r['fds_before']:,} / {r['fds_peak']:,} / {r['fds_after']:,} "
            f"| {r['attack_connects']:,} / {r['attack_dropped']:,} / {r['attack_refusals']:,} "
            f"| {fmt(log.get('stderr_lines'), 0)} | {verdict} |")


def attack_table(runs):
    present = [(label, what, r) for label, what in ATTACKS for r in runs.get(label, [])]
    if not present:
        return ""
    lines = ["", "Under attack (each on a fresh server; the legitimate client asks from 127.0.0.2, "
             "at most 100 queries a second, for the whole attack):", "",
             "| attack | peak RSS MiB | RSS MiB before → 10 s after | legitimate queries answered | "
             "worst ms | descriptors before / peak / 10 s after | attackers' connects / closed by the server / "
             "refused with a line | server's lines on stderr | verdict |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    lines += [attack_row(label, what, r, (runs.get(label + "-log") or [{}])[0]) for label, what, r in present]
    lines.append("")
    lines.append(f"Targets: peak ≤ {ATTACK_PEAK_KIB // 1024} MiB; 10 s after ≤ before + "
                 f"{ATTACK_AFTER_GROWTH_KIB // 1024} MiB; every legitimate query answered within "
                 f"{ATTACK_WORST_MS:,} ms (and one more after the attack); every descriptor given back. "
                 "Against the daemon of 50 MB replies, \"; cannot find info on\" counts as an answer: "
                 "each such reply ends the daemon session, and what waits on it fails.")
    return "\n".join(lines)


# The second round: one address at full speed, answered clients holding
# their connections, a connect churn, a slow log reader.
FLOOD_DAEMON_PER_S = 1000
SLOT_ANSWERED = 0.99
CHURN_ANSWERED = 0.999


def second_round_table(runs):
    def first(label):
        return (runs.get(label) or [None])[0]

    rows = []
    flood, daemon = first("attack-flood"), first("attack-flood-daemon")
    if flood:
        per_s = daemon["daemon_requests"] / daemon["seconds"] if daemon else None
        share = flood["attack_over_rate"] / flood["attack_answered"] if flood["attack_answered"] else 0
        rows.append(("one address, 64 clients at full speed",
                     f"{flood['attack_answered']:,} asked, {share:.1%} over the rate; "
                     f"daemon {fmt(per_s, 0)} requests/s, the legitimate client's included", flood,
                     f"≤ {FLOOD_DAEMON_PER_S:,} daemon requests/s",
                     per_s is not None and per_s <= FLOOD_DAEMON_PER_S))
    for label, what, floor in (("attack-hold", "4,096 answered clients holding their connections (64 addresses)",
                                SLOT_ANSWERED),
                               ("attack-churn", "connects closed at once, from 250 addresses", CHURN_ANSWERED)):
        r = first(label)
        if r:
            share = r["legit_within_1s"] / r["legit_asked"] if r["legit_asked"] else 0
            rows.append((what, f"{r['attack_connects']:,} attackers' connects; legitimate answered within 1 s: "
                               f"{share:.2%}", r, f"≥ {floor:.1%} within 1 s, peak ≤ 64 MiB",
                         share >= floor and r["rss_peak_kib"] <= ATTACK_PEAK_KIB))
    r = first("attack-slowlog")
    if r:
        rows.append(("standard output read at 2 KB/s, 16 clients asking 60,000-byte names",
                     f"{r['attack_answered']:,} long queries", r, "worst ≤ 1,000 ms",
                     r["legit_worst_ms"] <= ATTACK_WORST_MS and r["rss_peak_kib"] <= ATTACK_PEAK_KIB))
    if not rows:
        return ""
    lines = ["", "Second round (each on a fresh server; the legitimate client asks from 127.0.0.2 at most "
             "100 queries a second):", "",
             "| attack | figures | legitimate asked / answered | p50 / p99 / worst ms | peak RSS MiB | target | verdict |",
             "|---|---|---:|---:|---:|---|---|"]
    for what, figures, r, target, ok in rows:
        lines.append(f"| {what} | {figures} | {r['legit_asked']:,} / {r['legit_answered']:,} | "
                     f"{r['legit_p50_ms']:.1f} / {r['legit_p99_ms']:.1f} / {r['legit_worst_ms']:.0f} | "
                     f"{r['rss_peak_kib'] / 1024:.1f} | {target} | {verdict(ok)} |")
    return "\n".join(lines)


# The daemon's share: every legitimate query answered with its records (the
# restart row: 99%, each within 2 s); beside a crowd saturating the daemon,
# the legitimate client's median and worst; replies over the parse limit
# cost only their own query.
SHARE_MEDIAN_MS = 50
SHARE_WORST_MS = 250
RESTART_ANSWERED = 0.99
RESTART_WORST_MS = 2000
OVERSIZE_ANSWERED = 0.999
OVERSIZE_50MB_ANSWERED = 0.99
SHARES = (("share-saturate", "2,000 readers from 250 addresses asking the costliest reply (10,000 empty objects) "
           "of a daemon building it afresh: its one thread saturated", "all", True),
          ("share-inside", "the same from 2,000 addresses, the legitimate client (127.1.4.251) inside their range",
           "all", True),
          ("share-inside-large", "the same crowd asking a 30 KB answer of a daemon taking 200 ms", "all", False),
          ("share-over40k", "2 clients on 2 addresses asking unknown names answered with 40,000-byte bodies",
           OVERSIZE_ANSWERED, False),
          ("share-over300k", "the same with 300,000-byte bodies", OVERSIZE_ANSWERED, False),
          ("attack-oversize", "40 clients on 40 addresses asking unknown names answered with 50 MB bodies",
           OVERSIZE_50MB_ANSWERED, False),
          ("share-poisoned", "400 tiny replies, then 4,000 readers on 4,000 addresses asking a 30 KB answer "
           "of a daemon taking 200 ms", "all", False),
          ("share-restart", "200 readers from 200 addresses, the daemon restarted every second "
           "(SIGTERM and SIGKILL in turn)", RESTART_ANSWERED, False),
          ("share-restart200", "the same with a daemon taking 200 ms", RESTART_ANSWERED, False))


def share_table(runs):
    rows = []
    for label, what, floor, timed in SHARES:
        for r in runs.get(label, [])[:1]:
            log = (runs.get(label + "-limit") or [{}])[0]
            asked = r["legit_asked"]
            share = r["legit_answered"] / asked if asked else 0
            ok = r["rss_peak_kib"] <= ATTACK_PEAK_KIB
            if floor == "all":
                ok = ok and share == 1
                target = "every one with its records"
            else:
                ok = ok and share >= floor
                target = f"≥ {floor:.1%} with records"
            if label in ("share-restart", "share-restart200"):
                ok = ok and r["legit_worst_ms"] <= RESTART_WORST_MS
                target += f", each within {RESTART_WORST_MS:,} ms"
            if timed:
                ok = ok and r["legit_p50_ms"] <= SHARE_MEDIAN_MS and r["legit_worst_ms"] <= SHARE_WORST_MS
                target += f", median ≤ {SHARE_MEDIAN_MS} ms, worst ≤ {SHARE_WORST_MS} ms"
            target += ", peak ≤ 64 MiB"
            per_s = log.get("daemon_per_s") or []
            limits = log.get("limits") or []
            daemon = (f"{statistics.median(per_s):,.0f} requests/s; limit each second: "
                      + " ".join(str(v) for v in limits)) if per_s else "—"
            rows.append(f"| {what}, {r['seconds']:.0f} s | {asked:,} / {r['legit_answered']:,} "
                        f"({100 * share:.2f}%), busy {r.get('legit_busy', 0):,} | "
                        f"{r['legit_p50_ms']:.1f} / {r['legit_worst_ms']:.0f} | {mib(r['rss_peak_kib'])} | "
                        f"{r.get('attack_answered', 0):,} | {daemon} | {target} | {verdict(ok)} |")
    if not rows:
        return ""
    lines = ["", "The daemon's share (each on a fresh server; the legitimate client asks both.vorn from "
             "127.0.0.2 unless said, at most 100 queries a second):", "",
             "| load | legitimate asked / with records | p50 / worst ms | peak RSS MiB | attackers' answers | "
             "daemon (median requests a second; the concurrency limit sampled each second) | target | verdict |",
             "|---|---:|---:|---:|---:|---|---|---|"]
    return "\n".join(lines + rows)


def cpu_table(runs):
    rows = [(t["process"], t["thread"], t["user_us"], t["system_us"])
            for label in ("cpu-ours", "cpu-ref") for r in runs.get(label, [])[:1] for t in r["threads"]]
    if not rows:
        return ""
    lines = ["", "CPU per query by thread, 64 clients, fast daemon, one run of 4 s "
             "(`/proc/PID/task/*/stat`; `#N`: the process's unnamed threads in order of creation):", "",
             "| process | thread | user µs/query | system µs/query |", "|---|---|---:|---:|"]
    lines += [f"| {p} | {t} | {u:,.1f} | {s:,.1f} |" for p, t, u, s in rows]
    return "\n".join(lines)


def table(runs, cores, leak_count):
    lines = [f"Cores (nproc): {cores}. Medians of {len(runs.get('ours-1', []))} runs per row "
             "(the leak row: one run).", "",
             "| row | ours | reference | ratio | target | verdict |",
             "|---|---:|---:|---:|---|---|"]
    for name, ours, ref, ratio, target, ok in rows(runs, leak_count):
        digits = 0 if isinstance(ours, (int, float)) and ours and ours > 100 else 3
        lines.append(f"| {name} | {fmt(ours, digits)} | {fmt(ref, digits)} | {fmt(ratio, 2)} | {target} | {verdict(ok)} |")
    errors = {label: {k: sum(r.get(k, 0) for r in recs) for k in ERRORS}
              for label, recs in runs.items()}
    bad = {label: {k: v for k, v in e.items() if v} for label, e in errors.items() if any(e.values())}
    lines.append("")
    lines.append("Errors: " + ("none" if not bad else json.dumps(bad)))
    return ("\n".join(lines) + "\n" + attack_table(runs) + "\n" + second_round_table(runs) + "\n" +
            share_table(runs) + "\n" + cpu_table(runs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("runs")
    ap.add_argument("--cores", type=int, default=0)
    ap.add_argument("--leak-count", type=int, default=0)
    ap.add_argument("--check-errors", action="store_true")
    args = ap.parse_args()
    runs = load(args.runs)
    if args.check_errors:
        failed = [r for recs in runs.values() for r in recs
                  if any(r.get(k, 0) for k in ERRORS) or r.get("failures", 0) or r.get("answer_ok") is False]
        sys.exit(1 if failed else 0)
    print(table(runs, args.cores, args.leak_count))


if __name__ == "__main__":
    main()
