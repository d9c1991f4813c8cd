#!/usr/bin/env bash
# Cached reads through brimhaven-agent under load, beside nginx serving the same bytes as a static
# file, a `brimhaven get` process per read, and a run with slow clients, against the local AWS
# stack. Not part of the test suite.
#
#   bench/agent_bench.sh [--build DIR] [--seconds N] [--connections LIST] [--gets N]
#                        [--slow N] [--cpus LIST]
#
# --cpus 0,1 runs the agent, nginx, wrk and the get processes on those CPUs only (taskset), to
# see what a two-core machine does on a bigger one.
#
# Set-up: the load tool is wrk and the yardstick nginx (Debian packages wrk and nginx;
# scripts/setup installs them and keeps nginx's own service from running). Build first
# (scripts/build, or a Release build for figures: see bench/README.md).
#
# 1. The agent listens on a free loopback port; for each connection count of --connections
#    (default 1,16,256) wrk sends GET /v1/secrets/NAME with the token over keep-alive
#    connections (two threads) for --seconds (default 10) after a warm-up; every answer must be
#    200 with the value. Then the same against an nginx of this run's own (one worker, loopback,
#    a static file holding the value, access log off, keep-alive without a request limit).
#    Prints requests per second and wrk's p50/p99 of both and the agent's share of nginx's, and
#    how many reads reached the table (1: the first; the rest were cached).
# 2. Slow clients: --slow (default 256) connections that send a byte every 20 s and never finish
#    their headers, while wrk runs 16 connections with the token for --seconds and curl reads
#    once a second: requests per second, curl's failures (must be 0), and how long the agent
#    took to close the slow connections (its header timeout is 5 s).
# 3. 16 clients run `brimhaven get NAME` in a loop, --gets reads in all (default 160): reads per
#    second and p50/p99 of one process's wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
seconds=10
connections=1,16,256
gets=160
slow=256
pin=()
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --gets) gets="$2"; shift 2 ;;
    --slow) slow="$2"; shift 2 ;;
    --cpus) pin=(taskset -c "$2"); shift 2 ;;
    *) echo "agent_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

command -v wrk >/dev/null || { echo "agent_bench: wrk not found; scripts/setup installs it (apt-get install wrk)" >&2; exit 1; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "agent_bench: nginx not found; scripts/setup installs it (apt-get install nginx)" >&2; exit 1; }
tool="$root/$build/cmd/brimhaven-cli/brimhaven"
agent="$root/$build/cmd/brimhaven-agent/brimhaven-agent"
for program in "$tool" "$agent"; do
  [ -x "$program" ] || { echo "agent_bench: build $program first (scripts/build)" >&2; exit 1; }
done
. bench/local_stack.sh
start_local_stack
agent_pid=""
nginx_pid=""
slow_pid=""
cleanup() {
  for pid in "$slow_pid" "$nginx_pid" "$agent_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  stop_local_stack
}
trap cleanup EXIT

name="bench/agent/password"
value="correct horse battery staple"
"$tool" create "$name" "$value" >/dev/null
# From here on the record holds the agent's requests only.
curl -s -X DELETE "$AWS_ENDPOINT_URL/_local/requests" >/dev/null
token=$(openssl rand -hex 24)
printf '%s\n' "$token" >"$work/token"
chmod 600 "$work/token"

"${pin[@]}" "$agent" --listen 127.0.0.1:0 --token-file "$work/token" >"$work/agent.out" 2>"$work/agent.err" &
agent_pid=$!
for _ in $(seq 1 300); do
  grep -q '^listening on ' "$work/agent.out" 2>/dev/null && break
  kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.err" >&2; exit 1; }
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/agent.out")
[ -n "$url" ] || { echo "agent_bench: the agent did not start" >&2; cat "$work/agent.err" >&2; exit 1; }
got=$(curl -s -H "X-Brimhaven-Token: $token" "$url/v1/secrets/$name")
[ "$got" = "$value" ] || { echo "agent_bench: the agent answered '$got'" >&2; exit 1; }

# nginx of this run's own: loopback only, one worker, the value as a static file at the same path.
mkdir -p "$work/www/v1/secrets/$(dirname "$name")" "$work/nginx"
printf '%s' "$value" >"$work/www/v1/secrets/$name"
nginx_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 75s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    add_header Cache-Control no-store;
  }
}
CONF
"${pin[@]}" "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.err" &
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port"
for _ in $(seq 1 100); do
  [ "$(curl -s "$nginx_url/v1/secrets/$name" 2>/dev/null)" = "$value" ] && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/start.err" "$work/nginx/error.log" >&2 2>/dev/null; exit 1; }
  sleep 0.1
done
[ "$(curl -s "$nginx_url/v1/secrets/$name")" = "$value" ] || { echo "agent_bench: nginx did not serve the value" >&2; exit 1; }

# Counts the answers that are not 200 with the value, so that errors never pass for speed.
cat >"$work/check.lua" <<LUA
wrk.headers["X-Brimhaven-Token"] = "$token"
local bad = 0
response = function(status, headers, body)
  if status ~= 200 or body ~= "$value" then bad = bad + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("bad %d\n", bad))
end
LUA

# measure URL CONNECTIONS SECONDS: sets rps, p50, p99, bad, errors.
measure() {
  local threads=2
  (($2 < 2)) && threads=1
  "${pin[@]}" wrk -t"$threads" -c"$2" -d2s -s "$work/check.lua" "$1/v1/secrets/$name" >/dev/null
  "${pin[@]}" wrk -t"$threads" -c"$2" -d"${3}s" --latency -s "$work/check.lua" "$1/v1/secrets/$name" \
    >"$work/wrk.out"
  # wrk's done() runs per thread in its own Lua state: each prints its own count.
  bad=$(awk '/^bad / {n += $2} END {print n + 0}' "$work/wrk.out")
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
  p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.out")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.out")
  errors=$(awk '/Non-2xx|Socket errors/' "$work/wrk.out")
}

echo "cached GET over loopback, keep-alive, ${seconds} s per run${pin:+, on CPUs ${pin[2]}}"
printf '  %-12s %-40s %-40s %s\n' connections "brimhaven-agent (req/s p50 p99)" "nginx, 1 worker (req/s p50 p99)" "agent/nginx"
IFS=, read -r -a counts <<<"$connections"
for c in "${counts[@]}"; do
  measure "$url" "$c" "$seconds"
  a_rps=$rps a_p50=$p50 a_p99=$p99 a_bad=$bad a_errors=$errors
  [ "$a_bad" = 0 ] || { echo "agent_bench: $a_bad agent answers were not the value" >&2; exit 1; }
  measure "$nginx_url" "$c" "$seconds"
  [ "$bad" = 0 ] || { echo "agent_bench: $bad nginx answers were not the value" >&2; exit 1; }
  share=$(awk -v a="$a_rps" -v n="$rps" 'BEGIN {printf "%.2fx", a / n}')
  printf '  %-12s %-40s %-40s %s\n' "$c" "$a_rps $a_p50 $a_p99" "$rps $p50 $p99" "$share"
  [ -z "$a_errors" ] || echo "    agent wrk: $a_errors"
  [ -z "$errors" ] || echo "    nginx wrk: $errors"
done
table_reads=$(curl -s "$AWS_ENDPOINT_URL/_local/requests?service=dynamodb&operation=Query" |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).filter(r=>r.params.ExpressionAttributeValues[":name"].S===process.argv[1]).length))' "$name")
echo "  the agent's table reads of the secret over all runs: $table_reads"

# Slow clients: connections that never finish their headers, a byte every 20 s.
port=${url##*:}
cat >"$work/slow.js" <<'JS'
const net = require('net');
const [port, count] = [Number(process.argv[2]), Number(process.argv[3])];
const start = Date.now();
const closed = [];
for (let i = 0; i < count; i++) {
  const socket = net.connect(port, '127.0.0.1', () => socket.write('GET /v1/secrets/x HTTP/1.1\r\nX-Slow: '));
  const timer = setInterval(() => socket.write('x'), 20000);
  socket.on('data', () => {});
  socket.on('error', () => {});
  socket.on('close', () => { clearInterval(timer); closed.push(Date.now() - start); });
}
setInterval(() => {}, 1 << 30);  // alive until told to report
process.on('SIGTERM', () => {
  closed.sort((a, b) => a - b);
  const at = (p) => (closed.length ? (closed[Math.min(closed.length - 1, Math.floor(closed.length * p))] / 1000).toFixed(1) + 's' : '-');
  console.log(`closed ${closed.length} of ${count}; after p50 ${at(0.5)}, max ${at(1)}`);
  process.exit(0);
});
JS
node "$work/slow.js" "$port" "$slow" >"$work/slow.out" &
slow_pid=$!
sleep 1
curl_failures=0
(
  for _ in $(seq 1 "$seconds"); do
    curl -sf -m 5 -H "X-Brimhaven-Token: $token" "$url/v1/secrets/$name" >/dev/null || echo fail
    sleep 1
  done
) >"$work/curl.out" &
curl_loop=$!
measure "$url" 16 "$seconds"
wait "$curl_loop"
curl_failures=$(grep -c fail "$work/curl.out" || true)
sleep 6  # past the header timeout of the last connections opened
kill "$slow_pid" 2>/dev/null || true
wait "$slow_pid" 2>/dev/null || true
slow_pid=""
echo "with $slow slow clients (a byte every 20 s, headers never finished), 16 connections with the token:"
echo "  requests/s $rps   p50 $p50   p99 $p99   wrong answers $bad   curl failures $curl_failures of $seconds"
echo "  slow connections $(cat "$work/slow.out")"
[ -z "$errors" ] || echo "  wrk: $errors"
[ "$bad" = 0 ] || { echo "agent_bench: $bad answers were not the value" >&2; exit 1; }

# A brimhaven get process per read, from 16 clients.
clients=16
per_client=$(((gets + clients - 1) / clients))
start=$(date +%s%N)
pids=()
for c in $(seq 1 "$clients"); do
  (
    for _ in $(seq 1 "$per_client"); do
      t0=$(date +%s%N)
      out=$("${pin[@]}" "$tool" get "$name")
      t1=$(date +%s%N)
      [ "$out" = "$value" ] || { echo "bad" >>"$work/get.bad"; }
      echo $(((t1 - t0) / 1000)) >>"$work/get.$c"
    done
  ) &
  pids+=($!)
done
wait "${pids[@]}"
end=$(date +%s%N)
[ ! -f "$work/get.bad" ] || { echo "agent_bench: a get printed something else" >&2; exit 1; }
cat "$work"/get.[0-9]* | sort -n >"$work/get.all"
reads=$(wc -l <"$work/get.all")
pct() { awk -v p="$1" '{v[NR] = $1} END {i = int((NR - 1) * p / 100) + 1; printf "%.2fms", v[i] / 1000}' "$work/get.all"; }
get_rps=$(awk -v n="$reads" -v ns=$((end - start)) 'BEGIN {printf "%.1f", n / (ns / 1e9)}')
echo "brimhaven get per read: $reads reads from $clients clients"
echo "  reads/s $get_rps   p50 $(pct 50)   p99 $(pct 99)"
