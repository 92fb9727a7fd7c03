#!/usr/bin/env bash
# RDAP beside WHOIS in one run, on loopback: one server with -W in front of
# vornd-stub; WHOIS lookups (whois-bench) and RDAP lookups over keep-alive
# (wrk, from Debian) at 1 and 64 clients, one after the other against the
# same server; then the server's memory per idle keep-alive HTTP connection.
# Prints a table and keeps the JSON lines in $BUILD_DIR/bench-results/rdap.jsonl.
#
#   scripts/bench-rdap.sh [--quick]        (scripts/bench.sh runs it last)
#
# Every RDAP request names its client in X-Forwarded-For (the server is told
# to trust 127.0.0.1, as it is told to trust its TLS proxy): each request
# counts against its own address's query rate, as a crowd's would, rather
# than one address's.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=5 warmup=1 runs=3 idle=1000
[ "${1:-}" = --quick ] && { duration=2; runs=1; idle=500; }

bash scripts/install-deps.sh wrk >/dev/null
build=${BUILD_DIR:-build-release}
bench_name=bench-rdap
. scripts/bench-common.sh
bench_build rdap.jsonl

start_fast_stub "$bin"
whois_port=$(free_port) http_port=$(free_port)
start_http_server "$bin" "$whois_port" "$http_port" "$rundir/server.err" -T 127.0.0.1


rdap_load() {  # CLIENTS LABEL
  local clients=$1 threads=$(( $1 < 4 ? 1 : 4 ))
  wrk -t"$threads" -c"$clients" -d"${warmup}s" -s bench/forwarded_for.lua "http://127.0.0.1:$http_port" >/dev/null
  wrk -t"$threads" -c"$clients" -d"${duration}s" -s bench/forwarded_for.lua "http://127.0.0.1:$http_port" |
    sed -n 's/^JSON //p' | python3 -c '
import json, sys
r = json.loads(sys.stdin.read())
r.update(label=sys.argv[1], clients=int(sys.argv[2]), qps=round(r["requests"] / r["seconds"], 1))
print(json.dumps(r))' "$2" "$clients" | tee -a "$results"
}
whois_load() {  # CLIENTS LABEL
  "$bin/whois-bench" load -P "$whois_port" -n abc.vorn -c "$1" -t $(( $1 < 4 ? 1 : 4 )) -w "$warmup" -d "$duration" -q \
    -l "$2" | tee -a "$results"
}

for clients in 1 64; do
  for r in $(seq "$runs"); do
    whois_load "$clients" "whois-$clients"
    rdap_load "$clients" "rdap-$clients"
  done
done

# Memory per idle keep-alive connection: N connections that each made one
# request and stay open, resident memory before and after.
sleep 1
before=$(awk '/^VmRSS:/ {print $2}' "/proc/$server/status")
python3 - "$http_port" "$idle" "$server" "$before" <<'PY' | tee -a "$results"
import json, socket, sys, time
port, count, server, before = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
held = []
for i in range(count):
    # Many source addresses: the cap per address (64) counts HTTP too.
    s = socket.create_connection(("127.0.0.1", port), source_address=("127.2.%d.%d" % (i // 250, 1 + i % 250), 0))
    s.sendall(b"GET /help HTTP/1.1\r\nHost: vorn\r\n\r\n")
    data = b""
    while not data.endswith(b"]}]}"):
        data += s.recv(4096)
    held.append(s)
time.sleep(1)
with open("/proc/%s/status" % server) as f:
    after = int(next(l for l in f if l.startswith("VmRSS:")).split()[1])
print(json.dumps({"label": "rdap-idle", "connections": count, "rss_before_kib": before, "rss_after_kib": after,
                  "bytes_per_connection": round((after - before) * 1024 / count)}))
PY
stop "$server"

python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
def med(label, key):
    vals = [r[key] for r in rows if r.get("label") == label]
    return statistics.median(vals) if vals else float("nan")
print("| row | WHOIS | RDAP | RDAP / WHOIS | target |")
print("|---|---|---|---|---|")
for c in (1, 64):
    w, h = med("whois-%d" % c, "qps"), med("rdap-%d" % c, "qps")
    print("| %d client%s, lookups/s (median of runs) | %.0f | %.0f | %.2f | %s |"
          % (c, "" if c == 1 else "s", w, h, h / w, ">= 0.8" if c == 64 else ""))
w, h = med("whois-1", "p50_ms"), med("rdap-1", "p50_ms")
print("| 1 client, median latency | %.3f ms | %.3f ms | %+.3f ms | <= +0.1 ms |" % (w, h, h - w))
idle = [r for r in rows if r.get("label") == "rdap-idle"][0]
print("| idle keep-alive connection, server memory | | %d bytes (%d connections) | | |"
      % (idle["bytes_per_connection"], idle["connections"]))
errors = sum(r.get("errors", 0) + r.get("non2xx", 0) for r in rows if r.get("label", "").startswith("rdap-"))
errors += sum(r.get("connect_errors", 0) + r.get("wrong_answers", 0) + r.get("other_errors", 0) for r in rows if r.get("label", "").startswith("whois-"))
print("| errors, non-200 answers | %d | | | 0 |" % errors)
PY
