#!/usr/bin/env bash
# Compares two Release builds of vorn-whoisd in one run, beside whois-reference,
# on loopback against vornd-stub: one client's p50, 64 clients' q/s, and the
# CPU per query of each server process (utime + stime of all its threads,
# /proc/PID/stat, over the 64-client run, divided by its queries). The runs
# alternate between the builds, so that a machine whose load changes treats
# both alike.
#
#   scripts/bench-compare.sh NEW_BUILD OLD_BUILD [--runs N] [--seconds S]
#
# Each build folder must hold vorn-whoisd, vornd-stub and whois-bench (the
# reference and the round-trip probe are taken from NEW_BUILD). Each server
# gets a stand-in daemon of its own build. Prints the JSON lines, then a
# summary per run and the medians. Every process it starts is stopped at exit.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 2 ] || { echo "usage: scripts/bench-compare.sh NEW_BUILD OLD_BUILD [--runs N] [--seconds S]" >&2; exit 2; }
new=$(cd "$1" && pwd) old=$(cd "$2" && pwd)
shift 2
runs=3 seconds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    *) echo "bench-compare: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
cores=$(nproc)
threads=$(( cores >= 8 ? 4 : 2 ))

bench_name=bench-compare
. scripts/bench-common.sh
# Clock ticks of user and system time of the whole process.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# start NAME BUILD: a stub and a server of BUILD; sets port_NAME, pid_NAME
start() {
  local name=$1 bin=$2 port
  "$bin/vornd-stub" -q -e "ipc://$rundir/$name.sock" -f "$rundir/records.json" >"$rundir/$name-stub.log" 2>&1 &
  pids+=($!)
  wait_file "$rundir/$name.sock"
  port=$(free_port)
  "$bin/vorn-whoisd" -r "ipc://$rundir/$name.sock" -H 127.0.0.1 -P "$port" >/dev/null 2>"$rundir/$name.err" &
  pids+=($!)
  wait_port "$port"
  eval "port_$name=$port pid_$name=$!"
}
start new "$new"
start old "$old"
"$new/whois-bench" fetch -P "$port_new" -n both.vorn >"$rundir/answer.txt"
port_ref=$(free_port)
"$new/whois-reference" -P "$port_ref" -f "$rundir/answer.txt" >/dev/null &
pids+=($!)
pid_ref=$!
wait_port "$port_ref"

pattern=bench/both.vorn.pattern
tick_us=$(python3 -c 'import os; print(1e6 / os.sysconf("SC_CLK_TCK"))')
out="$rundir/runs.jsonl"

# run NAME CLIENTS LABEL: one load run, its JSON line with cpu_us_per_query added.
run() {
  local name=$1 clients=$2 label=$3 port pid before after line expect
  eval "port=\$port_$name pid=\$pid_$name"
  if [ "$name" = ref ]; then expect=(-x "$rundir/answer.txt"); else expect=(-X "$pattern"); fi
  before=$(cpu_ticks "$pid")
  line=$("$new/whois-bench" load -P "$port" "${expect[@]}" -c "$clients" -t "$threads" -w 0 -d "$seconds" -q -l "$label" |
         grep '^{' || true)
  after=$(cpu_ticks "$pid")
  [ -n "$line" ] || { echo "bench-compare: no figures from $label" >&2; exit 1; }
  python3 -c 'import json,sys; r=json.loads(sys.argv[1]); q=max(r["queries"],1)
r["cpu_us_per_query"]=round((int(sys.argv[3])-int(sys.argv[2]))*float(sys.argv[4])/q,1); print(json.dumps(r))' \
    "$line" "$before" "$after" "$tick_us" | tee -a "$out"
}

echo "bench-compare: $cores cores, $threads load threads, $runs runs of ${seconds}s; new $new, old $old" >&2
for r in $(seq "$runs"); do
  "$new/whois-bench" rpc -e "ipc://$rundir/new.sock" -N 2000 -l "rtt-$r" | tee -a "$out"
  for c in 1 64; do
    # Alternate which build goes first.
    if [ $((r % 2)) -eq 1 ]; then order="new old ref"; else order="old new ref"; fi
    for name in $order; do run "$name" "$c" "$name-$c-$r"; done
  done
done

python3 - "$out" "$runs" <<'EOF'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    r = json.loads(line); runs[r["label"]] = r
n = int(sys.argv[2])
print("\n| run | rtt p50 | c=1 p50 new / old / ref | c=64 q/s new / old / ref | CPU us/q new / old (ratio) | bound p50 | new/ref q/s |")
print("|---|---|---|---|---|---|---|")
keep = {k: [] for k in ("rtt", "n1", "o1", "r1", "n64", "o64", "r64", "ncpu", "ocpu")}
for i in range(1, n + 1):
    g = lambda l: runs[f"{l}-{i}"]
    rtt = g("rtt")["p50_ms"]
    n1, o1, r1 = (g(f"{x}-1")["p50_ms"] for x in ("new", "old", "ref"))
    n64, o64, r64 = (g(f"{x}-64")["qps"] for x in ("new", "old", "ref"))
    ncpu, ocpu = g("new-64")["cpu_us_per_query"], g("old-64")["cpu_us_per_query"]
    for k, v in zip(keep, (rtt, n1, o1, r1, n64, o64, r64, ncpu, ocpu)): keep[k].append(v)
    print(f"| {i} | {rtt:.3f} | {n1:.3f} / {o1:.3f} / {r1:.3f} | {n64:,.0f} / {o64:,.0f} / {r64:,.0f} | "
          f"{ncpu:.1f} / {ocpu:.1f} ({ncpu / ocpu:.2f}) | {r1 + 3 * rtt + 0.03:.3f} | {n64 / r64:.2f} |")
m = {k: statistics.median(v) for k, v in keep.items()}
print(f"| median | {m['rtt']:.3f} | {m['n1']:.3f} / {m['o1']:.3f} / {m['r1']:.3f} | "
      f"{m['n64']:,.0f} / {m['o64']:,.0f} / {m['r64']:,.0f} | {m['ncpu']:.1f} / {m['ocpu']:.1f} "
      f"({m['ncpu'] / m['ocpu']:.2f}) | {m['r1'] + 3 * m['rtt'] + 0.03:.3f} | {m['n64'] / m['r64']:.2f} |")
EOF
