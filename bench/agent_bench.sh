#!/usr/bin/env bash
# Cached reads through brimhaven-agent under load, beside a `brimhaven get` process per read,
# against the local AWS stack. Not part of the test suite.
#
#   bench/agent_bench.sh [--build DIR] [--seconds N] [--connections N] [--gets N] [--cpus LIST]
#
# --cpus 0,1 runs the agent, wrk and the get processes on those CPUs only (taskset), to see what
# a two-core machine does on a bigger one.
#
# Set-up: the load tool is wrk (Debian package wrk; scripts/setup installs it). Build first
# (scripts/build, or a Release build for figures: see bench/README.md).
#
# 1. The agent listens on a free loopback port; wrk sends GET /v1/secrets/NAME with the token
#    over keep-alive connections (--connections, default 16, on two threads) for --seconds
#    (default 10) after a warm-up; every answer must be 200 with the value. Prints requests per
#    second and the p50/p99 latency wrk measured, and how many reads reached the table (1: the
#    first; the rest were cached).
# 2. The same number of clients run `brimhaven get NAME` in a loop, --gets reads in all (default
#    160): reads per second and p50/p99 of one process's wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
seconds=10
connections=16
gets=160
pin=()
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --gets) gets="$2"; shift 2 ;;
    --cpus) pin=(taskset -c "$2"); shift 2 ;;
    *) echo "agent_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

command -v wrk >/dev/null || { echo "agent_bench: wrk not found; scripts/setup installs it (apt-get install wrk)" >&2; exit 1; }
tool="$root/$build/cmd/brimhaven-cli/brimhaven"
agent="$root/$build/cmd/brimhaven-agent/brimhaven-agent"
for program in "$tool" "$agent"; do
  [ -x "$program" ] || { echo "agent_bench: build $program first (scripts/build)" >&2; exit 1; }
done
. bench/local_stack.sh
start_local_stack
agent_pid=""
trap '[ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null; stop_local_stack' EXIT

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
"${pin[@]}" wrk -t2 -c"$connections" -d2s -s "$work/check.lua" "$url/v1/secrets/$name" >/dev/null
"${pin[@]}" wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$work/check.lua" "$url/v1/secrets/$name" \
  >"$work/wrk.out"
# wrk's done() runs per thread in its own Lua state: each prints its own count.
bad=$(awk '/^bad / {n += $2} END {print n + 0}' "$work/wrk.out")
rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.out")
p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.out")
errors=$(awk '/Non-2xx|Socket errors/' "$work/wrk.out")
table_reads=$(curl -s "$AWS_ENDPOINT_URL/_local/requests?service=dynamodb&operation=Query" |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).filter(r=>r.params.ExpressionAttributeValues[":name"].S===process.argv[1]).length))' "$name")

echo "brimhaven-agent: cached GET over loopback, keep-alive, $connections connections, ${seconds} s${pin:+, on CPUs ${pin[2]}}"
echo "  requests/s $rps   p50 $p50   p99 $p99   wrong answers $bad   table reads $table_reads"
[ -z "$errors" ] || echo "  wrk: $errors"
[ "$bad" = 0 ] || { echo "agent_bench: $bad answers were not the value" >&2; exit 1; }

# A brimhaven get process per read, from the same number of clients.
per_client=$(((gets + connections - 1) / connections))
start=$(date +%s%N)
clients=()
for c in $(seq 1 "$connections"); do
  (
    for _ in $(seq 1 "$per_client"); do
      t0=$(date +%s%N)
      out=$("${pin[@]}" "$tool" get "$name")
      t1=$(date +%s%N)
      [ "$out" = "$value" ] || { echo "bad" >>"$work/get.bad"; }
      echo $(((t1 - t0) / 1000)) >>"$work/get.$c"
    done
  ) &
  clients+=($!)
done
wait "${clients[@]}"
end=$(date +%s%N)
[ ! -f "$work/get.bad" ] || { echo "agent_bench: a get printed something else" >&2; exit 1; }
cat "$work"/get.[0-9]* | sort -n >"$work/get.all"
reads=$(wc -l <"$work/get.all")
pct() { awk -v p="$1" '{v[NR] = $1} END {i = int((NR - 1) * p / 100) + 1; printf "%.2fms", v[i] / 1000}' "$work/get.all"; }
get_rps=$(awk -v n="$reads" -v ns=$((end - start)) 'BEGIN {printf "%.1f", n / (ns / 1e9)}')
echo "brimhaven get per read: $reads reads from $connections clients"
echo "  reads/s $get_rps   p50 $(pct 50)   p99 $(pct 99)"
