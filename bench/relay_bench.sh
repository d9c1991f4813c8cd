#!/usr/bin/env bash
# Update broadcasts through brimhaven-admin relay, against the local AWS stack (not part of the
# test suite). In an environment of its own, with the stack's built-in publisher switched off, a
# relay reads the main table's stream and a brimhaven-agent listens:
#
# 1. freshness: N rotations of one secret (brimhaven update); for each, the time from the update's
#    acknowledgement (the command's exit) until the agent serves the new value. Prints p50, p99
#    and max. The relay waits 500 ms when a shard had nothing new, which bounds the figure.
# 2. cost: M items written straight into the main table (one stream record and one broadcast
#    each); the relay's CPU time (user + system, from /proc) per thousand records.
#
#   bench/relay_bench.sh [--build DIR] [--updates N] [--records M]   (default: build, 100, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
updates=100
records=1000
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --updates) updates="$2"; shift 2 ;;
    --records) records="$2"; shift 2 ;;
    *) echo "relay_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target brimhaven brimhaven-admin brimhaven-agent >/dev/null
tool="$root/$build/cmd/brimhaven-cli/brimhaven"
admin="$root/$build/cmd/brimhaven-admin/brimhaven-admin"
agent="$root/$build/cmd/brimhaven-agent/brimhaven-agent"

source bench/local_stack.sh
start_local_stack
relay_pid=""
agent_pid=""
stop_all() {
  for pid in "$agent_pid" "$relay_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  stop_local_stack
}
trap stop_all EXIT

export BRIMHAVEN_ENVIRONMENT=relaybench
curl -sf -o /dev/null -X PUT "$AWS_ENDPOINT_URL/_local/broadcasts" -d '{"enabled": false}'
curl -sf -o /dev/null -X POST "$AWS_ENDPOINT_URL/_local/environments" \
  -d '{"name": "relaybench", "tables": ["main", "namespaces", "audit"]}'
"$tool" create bench/rotated v0 >/dev/null

"$admin" relay --checkpoint "$work/relay.json" 2>"$work/relay.err" &
relay_pid=$!
printf 'bench-token\n' >"$work/token"
chmod 600 "$work/token"
"$agent" --token-file "$work/token" --listen 127.0.0.1:0 >"$work/agent.out" 2>"$work/agent.err" &
agent_pid=$!
for _ in $(seq 1 300); do
  grep -q '^listening on ' "$work/agent.out" 2>/dev/null && break
  sleep 0.1
done
url="$(sed -n 's/^listening on //p' "$work/agent.out" | head -n 1)/v1/secrets/bench/rotated"
[ -n "$url" ] || { cat "$work/agent.err" >&2; exit 1; }
served() { curl -s -H 'X-Brimhaven-Token: bench-token' "$url"; }
served >/dev/null

now_us() { echo $(($(date +%s%N) / 1000)); }
: >"$work/latencies"
for i in $(seq 1 "$updates"); do
  "$tool" update bench/rotated "v$i" >/dev/null
  acked=$(now_us)
  until [ "$(served)" = "v$i" ]; do
    if (($(now_us) - acked > 30000000)); then
      echo "relay_bench: update $i not served after 30 s" >&2
      exit 1
    fi
  done
  echo $(($(now_us) - acked)) >>"$work/latencies"
done
sort -n "$work/latencies" | awk -v n="$updates" '
  { v[NR] = $1 }
  END {
    p50 = v[int((n - 1) * 0.50) + 1]; p99 = v[int((n - 1) * 0.99) + 1]
    printf "put ack -> agent serves the new value, %d updates: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
      n, p50 / 1000, p99 / 1000, v[n] / 1000
  }'

# CPU of the relay process: utime + stime in clock ticks (/proc/PID/stat fields 14 and 15).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$relay_pid/stat"; }
published() { grep -c '"Publish"' <(curl -s "$AWS_ENDPOINT_URL/_local/requests?service=sns&operation=Publish" | tr '{' '\n') || true; }
before_ticks=$(cpu_ticks)
before_published=$(published)
(cd tools/local-aws && node --no-warnings --input-type=module - "$records") <<'JS'
import { DynamoDBClient, BatchWriteItemCommand } from '@aws-sdk/client-dynamodb';
const n = Number(process.argv[2]);
const ddb = new DynamoDBClient({});
for (let i = 0; i < n; i += 25) {
  const batch = [];
  for (let j = i; j < Math.min(n, i + 25); j++) {
    batch.push({ PutRequest: { Item: { name: { S: `bench/load-${j}` }, namespace: { S: 'bench' }, updated_at: { N: String(1700000000 + j) } } } });
  }
  await ddb.send(new BatchWriteItemCommand({ RequestItems: { 'brimhaven-relaybench': batch } }));
}
JS
until (($(published) - before_published >= records)); do sleep 0.2; done
after_ticks=$(cpu_ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((after_ticks - before_ticks)) -v hz="$hz" -v n="$records" \
  'BEGIN { printf "relay CPU: %.0f ms per thousand records (%d records)\n", t * 1000 / hz * 1000 / n, n }'
