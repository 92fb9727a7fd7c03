#!/usr/bin/env bash
# Builds in Release mode and measures vorn-whoisd beside whois-reference (the
# least a WHOIS server can do) on loopback, against vornd-stub. Prints one
# table: our figures, the reference's, the ratios and the targets.
#
#   scripts/bench.sh [--quick] [--runs N] [--leak-count N] [--no-micro] [--no-attack] [--share-only]
#
# --share-only: the daemon's share rows and the normal rows of the same run
# (1 and 64 clients) alone, nothing else.
#
# BUILD_DIR (build-release) is the build folder; JOBS (nproc) its parallel jobs. The JSON lines of every run,
# the table (bench-table.md) and the micro-benchmarks land in $BUILD_DIR/bench-results/.
# Exits 0 once the table is printed, whether or not the targets are met; 1 if
# a process failed to start or a run got errors.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 runs=3 leak_count=1000000 micro=1 attack=1 share_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --runs) runs=$2; shift ;;
    --leak-count) leak_count=$2; shift ;;
    --no-micro) micro=0 ;;
    --no-attack) attack=0 ;;
    --share-only) share_only=1 micro=0 ;;
    *) echo "usage: scripts/bench.sh [--quick] [--runs N] [--leak-count N] [--no-micro] [--no-attack] [--share-only]" >&2; exit 2 ;;
  esac
  shift
done
# Attack durations: the trickle and unread attacks outlast the server's 30 s
# idle and write limits, so that the rows show what those limits give back.
if [ $quick -eq 1 ]; then
  warmup=0.5 duration=1.5
  [ "$leak_count" = 1000000 ] && leak_count=100000
  stuck_s=10 trickle_s=10 unread_s=10 flood_s=5 hold_s=10 churn_s=20 slowlog_s=10 hollow_s=10 oversize_s=10
  share_s=10 restart_s=15
else
  warmup=1 duration=5
  stuck_s=20 trickle_s=40 unread_s=40 flood_s=10 hold_s=20 churn_s=40 slowlog_s=20 hollow_s=20 oversize_s=20
  share_s=15 restart_s=30
fi

bash scripts/install-deps.sh
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target vorn-whoisd vornd-stub whois-bench whois-reference micro_bench >/dev/null
bash scripts/install-deps.sh wrk >/dev/null
out="$build/bench-results"
rm -rf "$out" && mkdir -p "$out"
bin=$(cd "$build" && pwd)

# Every client holds a descriptor, and an attack run holds 15,000 at once,
# as may the server: raise the hard limit where we may (root), then the soft.
attackers=15000 unread_attackers=2000 attack_sources=250
# A misbehaving daemon's oversized replies: 50 MB each, 40 asked at once.
oversize_bytes=$((50 * 1000 * 1000)) oversize_attackers=40
[ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt $((attackers + 1024)) ] &&
  { ulimit -Hn $((attackers + 1024)) 2>/dev/null || echo "bench: descriptor limit $(ulimit -Hn): the attack rows may fall short" >&2; }
ulimit -n "$(ulimit -Hn)"
cores=$(nproc)
threads=$(( cores >= 8 ? 4 : 2 ))

bench_name=bench
. scripts/bench-common.sh
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# start_stub NAME ARGS...: a stand-in daemon at ipc://$rundir/NAME.sock
start_stub() {
  local name=$1; shift
  "$bin/vornd-stub" -q -e "ipc://$rundir/$name.sock" -f "$rundir/records.json" "$@" >"$rundir/$name.log" 2>&1 &
  pids+=($!)
  wait_file "$rundir/$name.sock"
}
# start_server STUB PORT: sets server_pid
start_server() {
  "$bin/vorn-whoisd" -r "ipc://$rundir/$1.sock" -H 127.0.0.1 -P "$2" >/dev/null 2>"$rundir/server-$2.err" &
  server_pid=$!
  pids+=($server_pid)
  wait_port "$2"
}

# measure ARGS...: one whois-bench run whose JSON line is kept. A run with
# errors still counts: the table shows them, and the exit status at the end.
measure() { "$bin/whois-bench" "$@" | tee -a "$out/runs.jsonl" || true; }
load() { measure load "$@" -t "$threads" -w "$warmup" -d "$duration" -q; }
pattern=bench/both.vorn.pattern

echo "bench: $cores cores, $threads load threads, $runs runs of ${duration}s after ${warmup}s warm-up" >&2
start_stub fast
fast_stub_pid=${pids[-1]}
start_stub slow -d 50
start_stub oversize -B "$oversize_bytes"
# Answers kept, so that 2,000 clients asking the costliest reply measure the
# server rather than the stub building it afresh each time.
start_stub keeping -c
# The daemon's share: one building the costliest reply afresh each time (its
# one thread saturates), two answering unknown names with bodies just over
# and far over the parse limit, one taking 200 ms for every reply.
start_stub costly
start_stub over40k -B 40000
start_stub over300k -B 300000
start_stub slow200 -d 200

# Memory at rest and 4,000 idle connections (under the server's cap of 4,096
# open connections), each on a fresh server. Every mode spreads its clients
# over loopback source addresses 127.1.x.y, 16 to an address, under the cap
# of 64 per address; the single queries come from 127.0.0.2.
for r in $(seq "$([ $share_only -eq 1 ] && echo 0 || echo "$runs")"); do
  port=$(free_port)
  start_server fast "$port"
  sleep 1
  echo "{\"label\":\"rest\",\"mode\":\"rest\",\"rss_kib\":$(rss_kib "$server_pid")}" | tee -a "$out/runs.jsonl"
  measure idle -P "$port" -X "$pattern" -i 4000 -p "$server_pid" -l idle
  stop "$server_pid"
done

fast_port=$(free_port)
start_server fast "$fast_port"
fast_pid=$server_pid
"$bin/whois-bench" fetch -P "$fast_port" -n both.vorn >"$rundir/answer.txt"
ref_port=$(free_port)
"$bin/whois-reference" -P "$ref_port" -f "$rundir/answer.txt" >/dev/null &
ref_pid=$!
pids+=($ref_pid)
wait_port "$ref_port"

for r in $(seq "$runs"); do
  measure rpc -e "ipc://$rundir/fast.sock" -N 2000 -l rtt
done
for clients in 1 64 $([ $share_only -eq 1 ] || echo 256); do
  for r in $(seq "$runs"); do
    load -P "$fast_port" -X "$pattern" -c "$clients" -l "ours-$clients"
    load -P "$ref_port" -x "$rundir/answer.txt" -c "$clients" -l "ref-$clients"
  done
done

if [ $share_only -eq 0 ]; then
# CPU per query of each thread, 64 clients for 4 s: ours with the stub, then the reference.
python3 bench/thread_cpu.py cpu-ours "vorn-whoisd=$fast_pid,vornd-stub=$fast_stub_pid" -- \
  "$bin/whois-bench" load -P "$fast_port" -X "$pattern" -c 64 -t "$threads" -w 1 -d 4 -q -l cpu-ours-load |
  tee -a "$out/runs.jsonl" || true
python3 bench/thread_cpu.py cpu-ref "whois-reference=$ref_pid" -- \
  "$bin/whois-bench" load -P "$ref_port" -x "$rundir/answer.txt" -c 64 -t "$threads" -w 1 -d 4 -q -l cpu-ref-load |
  tee -a "$out/runs.jsonl" || true

slow_port=$(free_port)
start_server slow "$slow_port"
for r in $(seq "$runs"); do
  load -P "$slow_port" -X "$pattern" -c 1000 -l slow-1000
done
stop "$server_pid"

# The leak row: one long run on a fresh server.
leak_port=$(free_port)
start_server fast "$leak_port"
measure load -P "$leak_port" -X "$pattern" -c 64 -t "$threads" -w 0 -N "$leak_count" \
  -p "$server_pid" -m 10000 -l leak -q
stop "$server_pid"
fi

# Under attack, each on a fresh server: attackers from loopback addresses
# 127.1.x.y, while one client on 127.0.0.2 asks both.vorn one query after
# another: 15,000 stuck or trickling (250 addresses); 2,000 that never read
# (8 to an address: under both caps, so only the write limit or the budget can
# free them); 2,000 that read a 30 KB reply of 10,000 empty objects and ask
# again a second later (8 queries a second per address at most); 40 asking
# names unknown to a daemon that answers them with 50 MB replies. Each run
# stops by itself.
# attack_run KIND ATTACKERS SECONDS [SOURCES [whois-bench options]]
attack_run() {
  local kind=$1 clients=$2 seconds=$3 sources=${4:-$attack_sources}
  # The row's label and the stub asked, when set beside the call.
  local label=${attack_label:-$kind} stub=${attack_stub:-fast}
  shift 3; [ $# -gt 0 ] && shift
  local port
  port=$(free_port)
  start_server "$stub" "$port"
  sleep 1
  measure attack -P "$port" -X "$pattern" -p "$server_pid" -k "$kind" -c "$clients" -S "$sources" \
    -d "$seconds" -A 10 -T 5000 -a large.vorn -l "attack-$label" "$@"
  stop "$server_pid"
  # What the operator saw: the server's lines on standard error for the run.
  echo "{\"label\":\"attack-$label-log\",\"mode\":\"log\",\"stderr_lines\":$(wc -l <"$rundir/server-$port.err")}" |
    tee -a "$out/runs.jsonl"
}
# daemon_sent FILE: the daemon requests sent, from the last statistics block in FILE.
daemon_sent() { sed -n 's/^stats: daemon requests sent \([0-9]*\)[,;].*/\1/p' "$1" | tail -1; }
# One address at full speed: 64 clients from 127.1.0.1 asking one query
# after another, with the legitimate client beside them. The daemon's
# requests come from the server's statistics before and after (SIGUSR1).
flood_run() {
  local seconds=$1 port
  port=$(free_port)
  "$bin/vorn-whoisd" -r "ipc://$rundir/fast.sock" -H 127.0.0.1 -P "$port" >"$rundir/flood.out" 2>"$rundir/server-$port.err" &
  server_pid=$!
  pids+=($server_pid)
  wait_port "$port"
  sleep 1
  kill -USR1 "$server_pid"; sleep 0.3
  local before after
  before=$(daemon_sent "$rundir/flood.out")
  measure attack -P "$port" -X "$pattern" -p "$server_pid" -k flood -c 64 -S 1 -d "$seconds" -A 0 -T 5000 \
    -a both.vorn -l attack-flood
  kill -USR1 "$server_pid"; sleep 0.3
  after=$(daemon_sent "$rundir/flood.out")
  stop "$server_pid"
  echo "{\"label\":\"attack-flood-daemon\",\"mode\":\"log\",\"daemon_requests\":$((after - before)),\"seconds\":$seconds}" |
    tee -a "$out/runs.jsonl"
}
# Standard output read at 2 KB/s (a busy journal) while 16 clients ask
# 60,000-byte names as fast as they can.
slow_log_run() {
  local seconds=$1 port
  port=$(free_port)
  mkfifo "$rundir/stdout.fifo"
  python3 -c '
import sys, time
while True:
    if not sys.stdin.buffer.read(2048):
        break
    time.sleep(1)
' <"$rundir/stdout.fifo" >/dev/null &
  pids+=($!)
  "$bin/vorn-whoisd" -r "ipc://$rundir/fast.sock" -H 127.0.0.1 -P "$port" >"$rundir/stdout.fifo" 2>"$rundir/server-$port.err" &
  server_pid=$!
  pids+=($server_pid)
  wait_port "$port"
  sleep 1
  measure attack -P "$port" -X "$pattern" -p "$server_pid" -k longname -c 16 -S "$attack_sources" -d "$seconds" -A 2 -T 5000 \
    -l attack-slowlog
  stop "$server_pid"
}
if [ $attack -eq 1 ] && [ $share_only -eq 0 ]; then
  echo "bench: attacks (about $((stuck_s + trickle_s + unread_s + flood_s + hold_s + churn_s + slowlog_s + hollow_s + oversize_s + 110)) s)" >&2
  attack_run stuck "$attackers" "$stuck_s"
  attack_run trickle "$attackers" "$trickle_s"
  attack_run unread "$unread_attackers" "$unread_s"
  flood_run "$flood_s"
  # 4,096 answered clients from 64 addresses, each keeping its connection 6 s.
  attack_run hold 4096 "$hold_s" 64 -a both.vorn
  # 200,000 connects, each closed at once, from 250 addresses (stops at the
  # count, or after the time).
  attack_run churn 2000 "$churn_s" "$attack_sources" -N 200000
  slow_log_run "$slowlog_s"
  # 2,000 readers of a 30 KB reply of 10,000 empty objects, asking again a
  # second after each answer, against the stub that keeps its answers; 40
  # asking names that the misbehaving stub answers with 50 MB replies.
  attack_label=hollow attack_stub=keeping attack_run reader "$unread_attackers" "$hollow_s" "$attack_sources" \
    -a hollow.vorn
  attack_label=oversize attack_stub=oversize attack_run reader "$oversize_attackers" "$oversize_s" \
    "$oversize_attackers" -a nobody.vorn
fi

# The daemon's share, each on a fresh server whose statistics block is asked
# for every second (SIGUSR1): the concurrency limit's value and the daemon's
# requests a second over the run go into a JSON line of their own.
# share_run LABEL STUB KIND CLIENTS SOURCES SECONDS NAME [whois-bench options]
share_run() {
  local label=$1 stub=$2 kind=$3 clients=$4 sources=$5 seconds=$6 name=$7 port sampler
  shift 7
  port=$(free_port)
  "$bin/vorn-whoisd" -r "ipc://$rundir/$stub.sock" -H 127.0.0.1 -P "$port" >"$rundir/share-$label.out" \
    2>"$rundir/server-$port.err" &
  server_pid=$!
  pids+=($server_pid)
  wait_port "$port"
  # The poisoned estimate: tiny replies first, each of a name the daemon does not know.
  for i in $(seq "${share_prime:-0}"); do "$bin/whois-bench" fetch -P "$port" -n "unknown-$i.vorn" >/dev/null; done
  sleep 1
  ( while kill -USR1 "$server_pid" 2>/dev/null; do sleep 1; done ) &
  sampler=$!
  measure attack -P "$port" -X "$pattern" -p "$server_pid" -k "$kind" -c "$clients" -S "$sources" -d "$seconds" \
    -A 2 -T 5000 -a "$name" -l "share-$label" "$@"
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  stop "$server_pid"
  python3 - "$rundir/share-$label.out" "share-$label-limit" <<'PY' | tee -a "$out/runs.jsonl"
import json, re, sys
limits, sent = [], []
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"stats: daemon requests at once: limit (\d+)", line)
    if m:
        limits.append(int(m.group(1)))
    m = re.match(r"stats: daemon requests sent (\d+)", line)
    if m:
        sent.append(int(m.group(1)))
per_s = [b - a for a, b in zip(sent, sent[1:])]
print(json.dumps({"label": sys.argv[2], "mode": "log", "limits": limits, "daemon_per_s": per_s}))
PY
}
# restart_loop NAME [STUB OPTIONS]: starts the stub NAME again every second,
# by SIGTERM and SIGKILL in turn, until $rundir/restart.stop exists.
restart_loop() {
  local name=$1 sig=TERM pid=
  shift
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; exit 0' TERM
  while [ ! -e "$rundir/restart.stop" ]; do
    "$bin/vornd-stub" -q -e "ipc://$rundir/$name.sock" -f "$rundir/records.json" "$@" >/dev/null 2>&1 &
    pid=$!
    sleep 1
    kill -"$sig" "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sig=$([ "$sig" = TERM ] && echo KILL || echo TERM)
  done
}
if [ $attack -eq 1 ] || [ $share_only -eq 1 ]; then
  echo "bench: the daemon's share (about $((6 * share_s + 2 * restart_s + 70)) s)" >&2
  # 2,000 readers from 250 addresses asking the costliest reply of a daemon
  # that builds it afresh each time: its one thread saturates.
  share_run saturate costly reader 2000 250 "$share_s" hollow.vorn
  # 2,000 readers on 2,000 addresses (127.1.0.1 to 127.1.7.250), the
  # legitimate client's address among theirs (127.1.4.251).
  share_run inside costly reader 2000 2000 "$share_s" hollow.vorn -L 127.1.4.251
  # The same crowd asking a 30 KB answer of a daemon taking 200 ms.
  share_run inside-large slow200 reader 2000 2000 "$share_s" large.vorn -L 127.1.4.251
  # Replies just over and far over the parse limit, to 2 clients on 2
  # addresses asking unknown names one after another.
  share_run over40k over40k flood 2 2 "$share_s" nobody.vorn
  share_run over300k over300k flood 2 2 "$share_s" nobody.vorn
  # The poisoned estimate: 400 tiny replies, then 4,000 readers on 4,000
  # addresses asking a 30 KB answer of a daemon taking 200 ms.
  share_prime=400 share_run poisoned slow200 reader 4000 4000 "$share_s" large.vorn
  # The daemon restarted every second (SIGTERM, then SIGKILL) under 200
  # readers from 200 addresses.
  rm -f "$rundir/restart.stop"
  restart_loop restart &
  restarter=$!
  pids+=($restarter)
  wait_file "$rundir/restart.sock"
  share_run restart restart reader 200 200 "$restart_s" both.vorn
  touch "$rundir/restart.stop"
  wait "$restarter" 2>/dev/null || true
  # The same with a daemon taking 200 ms for every reply.
  rm -f "$rundir/restart.stop" "$rundir/restart200.sock"
  restart_loop restart200 -d 200 &
  restarter=$!
  pids+=($restarter)
  wait_file "$rundir/restart200.sock"
  share_run restart200 restart200 reader 200 200 "$restart_s" both.vorn
  touch "$rundir/restart.stop"
  wait "$restarter" 2>/dev/null || true
fi

if [ $micro -eq 1 ]; then
  "$bin/micro_bench" --benchmark_min_time=$([ $quick -eq 1 ] && echo 0.05 || echo 0.5) \
    --benchmark_format=console >"$out/micro.txt" 2>/dev/null
fi

python3 bench/bench_table.py "$out/runs.jsonl" --cores "$cores" --leak-count "$leak_count" | tee "$out/bench-table.md"
[ $micro -eq 1 ] && { echo; echo '```'; cat "$out/micro.txt"; echo '```'; } | tee -a "$out/bench-table.md"
python3 bench/bench_table.py "$out/runs.jsonl" --check-errors
[ $share_only -eq 1 ] && exit 0
# RDAP beside WHOIS (its own servers, after everything above has stopped).
BENCH_NO_BUILD=1 BUILD_DIR=$build JOBS=${JOBS:-8} bash scripts/bench-rdap.sh $([ $quick -eq 1 ] && echo --quick) |
  tee "$out/bench-rdap.md"
# Hostile HTTP, each attack on a fresh server with legitimate clients beside.
BENCH_NO_BUILD=1 BUILD_DIR=$build JOBS=${JOBS:-8} bash scripts/bench-hostile-http.sh $([ $quick -eq 1 ] && echo --quick) |
  tee "$out/bench-hostile-http.md"
