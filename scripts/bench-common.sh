# Sourced by bench.sh and bench-compare.sh: a run folder with the bench's
# records file, the processes started (pids) stopped and the folder removed
# on any exit, and the port helpers. Set bench_name before sourcing.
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
