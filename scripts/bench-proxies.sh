#!/usr/bin/env bash
# Behind a proxy and a balancer, on loopback, with Debian's nginx and HAProxy:
# the normal WHOIS and RDAP rows of the same run first (one server, straight),
# then WHOIS through HAProxy with the PROXY protocol (version 2) to one server
# and to two, each with its own stand-in daemon; one client asking as fast as
# it can through HAProxy (its own rate, counted by each server); 200 clients
# each under its own rate through nginx with the shipped TLS snippet, against
# a daemon taking 0 and 200 ms; and a peer the server does not trust sending
# a rotating or a victim-naming X-Forwarded-For. Servers run with
# -T 127.0.0.1 -T ::1, where nginx and HAProxy connect from.
# Prints a table; the JSON lines land in $BUILD_DIR/bench-results/proxies.jsonl.
#
#   scripts/bench-proxies.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=10
[ "${1:-}" = --quick ] && seconds=5

bash scripts/install-deps.sh wrk nginx haproxy >/dev/null
build=${BUILD_DIR:-build-release}
bench_name=bench-proxies
. scripts/bench-common.sh
bench_build proxies.jsonl
pattern=bench/both.vorn.pattern
threads=4

# stub NAME DELAY_MS: a stand-in daemon of its own at ipc://$rundir/NAME.sock.
stub() {
  "$bin/vornd-stub" -q -e "ipc://$rundir/$1.sock" -f stub/sample-records.json -d "$2" >"$rundir/$1.log" 2>&1 &
  pids+=($!)
  wait_file "$rundir/$1.sock"
}
# serve STUB WHOIS_PORT HTTP_PORT: a server trusting this machine; sets server.
serve() {
  "$bin/vorn-whoisd" -r "ipc://$rundir/$1.sock" -H 127.0.0.1 -P "$2" -W "127.0.0.1:$3" -T 127.0.0.1 -T ::1 \
    >/dev/null 2>"$rundir/server-$2.err" &
  server=$!
  pids+=($server)
  wait_port "$2"
  wait_port "$3"
}
# balancer PORT SERVER_PORT...: HAProxy sending PROXY v2 to each.
balancer() {
  local port=$1 i=0
  shift
  {
    printf 'global\n    maxconn 8000\n    nbthread %s\ndefaults\n    mode tcp\n    timeout connect 5s\n' "$threads"
    printf '    timeout client 30s\n    timeout server 30s\nfrontend whois\n    bind 127.0.0.1:%s\n' "$port"
    printf '    default_backend boards\nbackend boards\n    balance roundrobin\n'
    for p in "$@"; do printf '    server board%s 127.0.0.1:%s send-proxy-v2\n' $((i++)) "$p"; done
  } >"$rundir/haproxy-$port.cfg"
  haproxy -db -f "$rundir/haproxy-$port.cfg" >/dev/null 2>"$rundir/haproxy-$port.err" &
  balancer_pid=$!
  pids+=($balancer_pid)
  wait_port "$port"
}
load() {  # LABEL PORT [whois-bench options...]
  local label=$1 port=$2
  shift 2
  # Wrong answers (the over-rate line among them) make its status 1: the line counts all the same.
  local line
  line=$("$bin/whois-bench" load -P "$port" -X "$pattern" -t "$threads" -w 1 -d "$seconds" -q -l "$label" "$@" || true)
  echo "${line:-{\"label\":\"$label\"\}}" >>"$results"
}

# --- the normal rows, one server straight --------------------------------------
stub fast 0
whois_port=$(free_port) http_port=$(free_port)
serve fast "$whois_port" "$http_port"
load whois-direct "$whois_port" -c 64
wrk -t"$threads" -c64 -d1s -s bench/forwarded_for.lua "http://127.0.0.1:$http_port" >/dev/null
wrk -t"$threads" -c64 -d"${seconds}s" -s bench/forwarded_for.lua "http://127.0.0.1:$http_port" |
  sed -n 's/^JSON //p' | python3 -c '
import json, sys
r = json.loads(sys.stdin.read()); r.update(label="rdap-direct", qps=round(r["requests"] / r["seconds"], 1)); print(json.dumps(r))' |
  tee -a "$results" >/dev/null
stop "$server"

# --- WHOIS behind HAProxy (PROXY v2) --------------------------------------------
stub board1 0
stub board2 0
p1=$(free_port) h1=$(free_port)
serve board1 "$p1" "$h1"
s1=$server
p2=$(free_port) h2=$(free_port)
serve board2 "$p2" "$h2"
s2=$server
one=$(free_port)
balancer "$one" "$p1"
load whois-haproxy-1 "$one" -c 64
stop "$balancer_pid"
two=$(free_port)
balancer "$two" "$p1" "$p2"
load whois-haproxy-2 "$two" -c 64
# One client (one source address) asking as fast as 8 connections go: each
# server counts its rate (150 a second, 300 at once), not the balancer's.
load whois-haproxy-2-one-client "$two" -c 8 -S 1
stop "$balancer_pid"
stop "$s1"
stop "$s2"

# --- 200 clients through nginx, daemon at 0 and 200 ms --------------------------
make_nginx() {  # UPSTREAM_PORT: sets nginx_port, nginx_pid, cert
  local work=$rundir/nginx-$1
  mkdir -p "$work"
  cert=$work/cert.pem
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
    -keyout "$work/key.pem" -out "$cert" -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
  nginx_port=$(free_port)
  sed -e "s|127.0.0.1:8043|127.0.0.1:$1|" -e "s|listen 443|listen 127.0.0.1:$nginx_port|" \
      -e "/listen \[::\]:443/d" -e "s|/etc/letsencrypt/live/rdap.example.org/fullchain.pem|$cert|" \
      -e "s|/etc/letsencrypt/live/rdap.example.org/privkey.pem|$work/key.pem|" \
      packaging/rdap-proxy/nginx-vorn-rdap.conf >"$work/site.conf"
  cat >"$work/nginx.conf" <<NGINX
daemon off; master_process off; pid $work/nginx.pid; error_log $work/error.log;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http { access_log off; client_body_temp_path $work/body; proxy_temp_path $work/proxy;
       fastcgi_temp_path $work/fcgi; uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
       include $work/site.conf; }
NGINX
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" >/dev/null 2>&1 &
  nginx_pid=$!
  pids+=($nginx_pid)
  wait_port "$nginx_port"
}
stub slow 200
for daemon in fast slow; do
  whois_port=$(free_port) http_port=$(free_port)
  serve "$daemon" "$whois_port" "$http_port"
  make_nginx "$http_port"
  python3 bench/proxies_bench.py crowd --proxy-port "$nginx_port" --cafile "$cert" --whois-port "$whois_port" \
    --http-port "$http_port" --pid "$server" --seconds "$seconds" --label "nginx-crowd-$daemon" |
    tee -a "$results" >/dev/null || echo "{\"label\":\"nginx-crowd-$daemon\"}" >>"$results"
  stop "$nginx_pid"
  stop "$server"
done

# --- a peer not trusted, lying in X-Forwarded-For --------------------------------
for kind in rotating victim; do
  whois_port=$(free_port) http_port=$(free_port)
  serve fast "$whois_port" "$http_port"
  python3 bench/proxies_bench.py untrusted "$kind" --whois-port "$whois_port" --http-port "$http_port" \
    --pid "$server" --seconds "$seconds" --label "untrusted-$kind" |
    tee -a "$results" >/dev/null || echo "{\"label\":\"untrusted-$kind\"}" >>"$results"
  stop "$server"
done

python3 - "$results" "$seconds" <<'PY'
import json, sys
rows = {r["label"]: r for r in (json.loads(l) for l in open(sys.argv[1]) if l.strip())}
seconds = sys.argv[2]
def g(label, key, default="-"):
    return rows.get(label, {}).get(key, default)
print("| row (%s s each; 4 load threads; machine shared) | answered q/s | failed or refused | p50 / p99 / max ms |" % seconds)
print("|---|---|---|---|")
for label, what in (("whois-direct", "WHOIS, 64 clients, one server straight (normal row)"),
                    ("whois-haproxy-1", "WHOIS, 64 clients, HAProxy PROXY v2, one server"),
                    ("whois-haproxy-2", "WHOIS, 64 clients, HAProxy PROXY v2, two servers"),
                    ("whois-haproxy-2-one-client", "WHOIS, 1 client address (8 connections), HAProxy, two servers")):
    r = rows.get(label, {})
    failed = r.get("wrong_answers", 0) + r.get("connect_errors", 0) + r.get("resets", 0) + r.get("timeouts", 0) + r.get("other_errors", 0)
    ok = r.get("queries", 0) / float(r.get("seconds", 1) or 1)
    print("| %s | %.0f | %s | %s / %s / %s |" % (what, ok, failed, g(label, "p50_ms"), g(label, "p99_ms"), g(label, "max_ms")))
    # (the one client's refused queries are its over-rate lines)
r = rows.get("rdap-direct", {})
print("| RDAP, 64 keep-alive clients (wrk), one server straight (normal row) | %s | %s | %s / %s / %s |" % (
    r.get("qps", "-"), r.get("errors", 0) + r.get("non2xx", 0), r.get("p50_ms", "-"), r.get("p99_ms", "-"), r.get("max_ms", "-")))
print()
print("| row | lookups: statuses | p50 / p99 / max ms | legit WHOIS answered / asked, worst | legit RDAP answered / asked, worst | peak RSS |")
print("|---|---|---|---|---|---|")
for label, what in (("nginx-crowd-fast", "200 clients through nginx, 10/s each, daemon 0 ms"),
                    ("nginx-crowd-slow", "200 clients through nginx, 10/s each, daemon 200 ms"),
                    ("untrusted-rotating", "untrusted peer, rotating X-Forwarded-For, pipelined"),
                    ("untrusted-victim", "untrusted peer naming 127.0.0.3 (the legit RDAP client)")):
    r = rows.get(label, {})
    print("| %s | %s | %s / %s / %s | %s / %s, %s ms | %s / %s, %s ms | %.1f MiB |" % (
        what, ", ".join("%s %s" % kv for kv in r.get("statuses", {}).items()), r.get("p50_ms", "-"), r.get("p99_ms", "-"),
        r.get("max_ms", "-"), r.get("whois_answered", "-"), r.get("whois_asked", "-"), r.get("whois_worst_ms", "-"),
        r.get("rdap_answered", "-"), r.get("rdap_asked", "-"), r.get("rdap_worst_ms", "-"), r.get("peak_hwm_kib", 0) / 1024))
PY
