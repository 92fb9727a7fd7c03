# Sourced by the bench scripts: a run folder with the bench's records file,
# the processes started (pids) stopped and the folder removed on any exit,
# the port helpers, and bench_build. Set bench_name before sourcing.
rundir=$(mktemp -d "/tmp/vorn-$bench_name.XXXXXX")
# The sample names plus large.vorn, whose 30 KB answer (the largest a reply within
# the server's limits gives) the unread attack asks for, and hollow.vorn, a 30 KB
# reply of 10,000 empty objects.
python3 bench/bench_records.py stub/sample-records.json "$rundir/records.json"
pids=()
cleanup() {
  trap - INT TERM EXIT
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$rundir"
}
trap cleanup INT TERM EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do nc -z 127.0.0.1 "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "$bench_name: nothing listens on port $1" >&2
  exit 1
}
wait_file() {
  for _ in $(seq 100); do [ -S "$1" ] && return 0; sleep 0.05; done
  echo "$bench_name: no daemon socket $1" >&2
  exit 1
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# start_fast_stub BIN: the stand-in daemon with the sample records at
# ipc://$rundir/fast.sock, no delay.
start_fast_stub() {
  "$1/vornd-stub" -q -e "ipc://$rundir/fast.sock" -f stub/sample-records.json >"$rundir/stub.log" 2>&1 &
  pids+=($!)
  wait_file "$rundir/fast.sock"
}
# start_http_server BIN WHOIS_PORT HTTP_PORT ERRFILE [OPTION...]: vorn-whoisd
# against the fast stub, WHOIS and HTTP on loopback, with any further options
# (-T 127.0.0.1); sets server to its pid.
start_http_server() {
  "$1/vorn-whoisd" -r "ipc://$rundir/fast.sock" -H 127.0.0.1 -P "$2" -W "127.0.0.1:$3" "${@:5}" >/dev/null 2>"$4" &
  server=$!
  pids+=($server)
  wait_port "$2"
  wait_port "$3"
}

# bench_build RESULTS: the Release server, stand-in and whois bench in
# $build (built unless BENCH_NO_BUILD is set and they are there); sets bin,
# out (the results folder) and results (the file RESULTS in it, emptied),
# and raises the descriptor limit to its hard limit.
bench_build() {
  if [ ! -x "$build/vorn-whoisd" ] || [ -z "${BENCH_NO_BUILD:-}" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF >/dev/null
    cmake --build "$build" -j"${JOBS:-8}" --target vorn-whoisd vornd-stub whois-bench >/dev/null
  fi
  bin=$(cd "$build" && pwd)
  out=$bin/bench-results
  mkdir -p "$out"
  results=$out/$1
  : >"$results"
  ulimit -n "$(ulimit -Hn)"
}
