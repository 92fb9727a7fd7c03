#!/usr/bin/env bash
# Counts the instructions the server runs in user space per query, under
# valgrind's callgrind, for one or more Release builds: 8 clients against
# vornd-stub for 8 s after 2 s of warm-up, both of the server's working
# threads counted. On a shared machine, where a time moves by half from one
# run to the next, this count moves by well under 1%, so it shows what a
# change to the server's own code saves; it says nothing of the kernel's
# share (the loopback TCP work), which only the timed rows show.
#
#   scripts/bench-instructions.sh BUILD [BUILD...]
#
# Each folder must hold vorn-whoisd, vornd-stub and whois-bench. Prints one
# line per build. Needs valgrind (apt-get install valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/bench-instructions.sh BUILD [BUILD...]" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "bench-instructions: valgrind is not installed" >&2; exit 1; }

bench_name=bench-instructions
. scripts/bench-common.sh
pattern=bench/both.vorn.pattern

count() {
  local bin stub_pid server_pid port line queries dump total
  bin=$(cd "$1" && pwd)
  "$bin/vornd-stub" -q -e "ipc://$rundir/stub.sock" -f "$rundir/records.json" >/dev/null 2>&1 &
  stub_pid=$!
  pids+=($stub_pid)
  wait_file "$rundir/stub.sock"
  port=$(free_port)
  valgrind --tool=callgrind --callgrind-out-file="$rundir/cg.out" \
    "$bin/vorn-whoisd" -r "ipc://$rundir/stub.sock" -H 127.0.0.1 -P "$port" >/dev/null 2>"$rundir/valgrind.err" &
  server_pid=$!
  pids+=($server_pid)
  for _ in $(seq 200); do nc -z 127.0.0.1 "$port" 2>/dev/null && break; sleep 0.1; done
  "$bin/whois-bench" load -P "$port" -X "$pattern" -c 8 -t 2 -w 0 -d 2 -q -l warm-up >/dev/null
  callgrind_control -z "$server_pid" >/dev/null 2>&1
  line=$("$bin/whois-bench" load -P "$port" -X "$pattern" -c 8 -t 2 -w 0 -d 8 -q -l counted)
  callgrind_control -d "$server_pid" >/dev/null 2>&1
  queries=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["queries"])' "$line")
  dump=$(ls "$rundir"/cg.out.* | sort -t. -k3 -n | tail -1)
  total=$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
  kill "$server_pid" "$stub_pid" 2>/dev/null || true
  wait "$server_pid" "$stub_pid" 2>/dev/null || true
  rm -f "$rundir"/cg.out* "$rundir/stub.sock"
  echo "$1: $queries queries, $(( total / queries )) instructions per query"
}

for build in "$@"; do count "$build"; done
