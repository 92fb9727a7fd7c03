#!/usr/bin/env bash
# Installs what is missing (only what the demo builds and runs), builds the
# server and the stand-in daemon, then runs the stand-in daemon with the
# sample records and vorn-whoisd on 127.0.0.1:4343 against it (and HTTP,
# RDAP and the lookup page, on 127.0.0.1:8043). Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --demo
build=${BUILD_DIR:-build}
# A new build folder is made without tests and benchmarks, which the demo
# neither builds nor has the libraries for; one made before keeps its options.
options=()
[ -f "$build/CMakeCache.txt" ] || options=(-DVORN_TESTS=OFF -DVORN_BENCH=OFF)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorn-whoisd vornd-stub

port=${PORT:-4343}
http_port=${HTTP_PORT:-8043}
records=${RECORDS:-stub/sample-records.json}
rundir=$(mktemp -d /tmp/vorn-demo.XXXXXX)
endpoint="ipc://$rundir/vornd.sock"
pids=()
cleanup() {
  trap - INT TERM EXIT
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$rundir"
  echo "demo stopped"
}
trap cleanup INT TERM EXIT

"$build/vornd-stub" -e "$endpoint" -f "$records" &
pids+=($!)
for _ in $(seq 50); do [ -S "$rundir/vornd.sock" ] && break; sleep 0.1; done

"$build/vorn-whoisd" -r "$endpoint" -H 127.0.0.1 -P "$port" -W "127.0.0.1:$http_port" &
pids+=($!)
for _ in $(seq 50); do nc -z 127.0.0.1 "$port" 2>/dev/null && break; sleep 0.1; done

# The names of the records file: its keys under "names", four blanks in as
# the sample writes them.
names=$(sed -n 's/^    "\([^"]*\)": {.*/\1/p' "$records")
[ -n "$names" ] || names=abc.vorn
cat <<MSG

vorn-whoisd is answering on 127.0.0.1:$port (daemon stand-in at $endpoint).
Query it from another terminal:

MSG
for n in $names; do echo "    whois -h 127.0.0.1 -p $port $n"; done
cat <<MSG
    printf 'abc.vorn\r\n' | nc 127.0.0.1 $port

The same lookups over HTTP: RDAP JSON, and a lookup page in a browser:

    curl -s http://127.0.0.1:$http_port/domain/abc.vorn
    http://127.0.0.1:$http_port/?name=both.vorn

héllo.vorn is held in its UTF-8 form, and the server answers that form.
whois may send it as xn--hllo-bpa.vorn: the server then also tries the
UTF-8 form and shows its records, saying so on the first line.

Press Ctrl-C to stop both.
MSG
wait -n "${pids[@]}" || true
