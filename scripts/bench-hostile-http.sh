#!/usr/bin/env bash
# Hostile HTTP against the RDAP front end, on loopback: each row on a fresh
# server (-W) in front of vornd-stub, one attack for a bounded time
# (bench/hostile_http.py) with a legitimate WHOIS client and a legitimate
# RDAP client asking beside it. Prints a table; the JSON lines and the
# server's standard error of each row land in $BUILD_DIR/bench-results/.
#
#   scripts/bench-hostile-http.sh [--quick]    (scripts/bench.sh runs it after bench-rdap.sh)
#
# Targets: the server's peak resident memory <= 64 MiB, every legitimate
# query answered, each within 250 ms. KINDS="pipe4help none" runs only those rows.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=12
[ "${1:-}" = --quick ] && seconds=6

build=${BUILD_DIR:-build-release}
# 10,000 idle connections on the attacker's side, up to the server's 4,096.
want=$((10000 + 1024))
[ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt $want ] &&
  { ulimit -Hn $want 2>/dev/null || echo "bench-hostile-http: descriptor limit $(ulimit -Hn): the idle row may fall short" >&2; }
bench_name=bench-hostile-http
. scripts/bench-common.sh
bench_build hostile-http.jsonl

start_fast_stub "$bin"

kinds=${KINDS:-none idle slowhead bighead bigbody pipeline pipe4help pipe4domain crowd}
for kind in $kinds; do
  whois_port=$(free_port) http_port=$(free_port)
  start_http_server "$bin" "$whois_port" "$http_port" "$out/hostile-$kind.err"
  sleep 0.5
  python3 bench/hostile_http.py row "$kind" --whois-port "$whois_port" --http-port "$http_port" --pid "$server" \
    --seconds "$seconds" --label "hostile-$kind" >"$rundir/row.json" || echo '{}' >"$rundir/row.json"
  stop "$server"
  # What the operator saw: the server's lines on standard error, and the most frequent kinds of line.
  python3 - "$rundir/row.json" "$out/hostile-$kind.err" <<'PY' | tee -a "$results"
import collections, json, re, sys
row = json.load(open(sys.argv[1]))
lines = open(sys.argv[2], errors="replace").read().splitlines()
kinds = collections.Counter(re.sub(r"[0-9a-f:.]{3,}|\d+", "N", l)[:60] for l in lines)
row.update(stderr_lines=len(lines), stderr_kinds=dict(kinds.most_common(4)))
print(json.dumps(row))
PY
done

python3 - "$results" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
what = {
    "idle": "10,000 idle keep-alive connections",
    "slowhead": "2,000 connections sending headers a byte a second",
    "bighead": "32 connections sending a 1 MB header, again and again",
    "bigbody": "8 connections sending a 100 MB body, again and again",
    "pipeline": "1 connection pipelining GETs as fast as it sends",
    "crowd": "1,000 addresses at 100 lookups/s each (under the rate)",
    "pipe4help": "1 address, 4 connections, 100 GET /help in flight on each",
    "pipe4domain": "1 address, 4 connections, 100 GET /domain/abc.vorn in flight on each",
    "none": "none (the legitimate clients alone)",
}
print("| attack (%s s each, fresh server) | peak RSS (VmHWM) | WHOIS answered / asked, worst | RDAP answered / asked, worst | server stderr lines | attack's counts |" % rows[0].get("seconds", "?"))
print("|---|---|---|---|---|---|")
for r in rows:
    if "kind" not in r:
        print("| (a row failed) | | | | | |")
        continue
    print("| %s | %.1f MiB | %d / %d, %.0f ms | %d / %d, %.0f ms | %d | %s |" % (
        what[r["kind"]], r["peak_hwm_kib"] / 1024, r["whois_answered"], r["whois_asked"], r["whois_worst_ms"],
        r["rdap_answered"], r["rdap_asked"], r["rdap_worst_ms"], r["stderr_lines"],
        ", ".join("%s %s" % (k, v) for k, v in r["attack"].items())))
print("| target | <= 64 MiB | all, < 250 ms | all, < 250 ms | | |")
PY
