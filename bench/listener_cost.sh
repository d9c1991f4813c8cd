#!/usr/bin/env bash
# What an idle listener sends to AWS: brimhaven-agent against the local AWS stack, its requests
# counted from the stack's request record over a timed idle window and per broadcast. Not part
# of the test suite.
#
#   bench/listener_cost.sh [--build DIR] [--seconds N] [--updates N] [--poll-wait S]... [--ttl-agent]
#
# For each --poll-wait (default: 1 and 20), an agent starts with that wait, reads one secret
# (then cached), sends that read's metrics (a minute), and is left alone for --seconds (default
# 120): the requests it sent in that
# window are counted by service and operation and scaled to an hour. Then --updates (default 10)
# updates of the secret are written one after the other, each waited for until the agent serves
# it; the agent's requests divided by the updates are the cost of one broadcast. The writes' own
# requests are made as another user and left out. Inventory heartbeats (hourly) and metrics (sent
# when there is something to send) are counted where they fall.
#
# Prices (USD, list prices in us-east-1 at the time of writing; override with the variables):
# SQS_PER_MILLION (0.40), DYNAMODB_READ_PER_MILLION (0.25, on-demand, a strongly consistent read
# of a small item is one read unit), KMS_PER_10K (0.03).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
seconds=120
updates=10
waits=()
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --updates) updates="$2"; shift 2 ;;
    --poll-wait) waits+=("$2"); shift 2 ;;
    *) echo "listener_cost: unknown argument $1" >&2; exit 2 ;;
  esac
done
((${#waits[@]})) || waits=(1 20)

tool="$root/$build/cmd/brimhaven-cli/brimhaven"
agent="$root/$build/cmd/brimhaven-agent/brimhaven-agent"
for program in "$tool" "$agent"; do
  [ -x "$program" ] || { echo "listener_cost: build $program first (scripts/build)" >&2; exit 1; }
done
. bench/local_stack.sh
start_local_stack
agent_pid=""
trap '[ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null; stop_local_stack' EXIT

writer() { AWS_ACCESS_KEY_ID=AKIDLOCALOTHER AWS_SECRET_ACCESS_KEY=local-other-secret "$tool" "$@"; }
name="bench/listener/password"
writer create "$name" v0 >/dev/null
token=$(openssl rand -hex 24)
printf '%s\n' "$token" >"$work/token"
chmod 600 "$work/token"

# The agent's requests since the record was cleared, one "service operation" per line: those
# signed neither by the writer's key nor by a role's key issued to it.
agent_requests() {
  local writers
  writers=$(curl -s "$AWS_ENDPOINT_URL/_local/assumed-roles" |
    jq -c '[.[] | select(.accessKeyId == "AKIDLOCALOTHER") | .issuedAccessKeyId] + ["AKIDLOCALOTHER"]')
  curl -s "$AWS_ENDPOINT_URL/_local/requests" |
    jq -r --argjson w "$writers" '.[] | select((.accessKeyId as $k | $w | index($k)) | not) | "\(.service) \(.operation)"'
}
read_value() { curl -s -H "X-Brimhaven-Token: $token" "$url/v1/secrets/$name"; }

for wait in "${waits[@]}"; do
  "$agent" --listen 127.0.0.1:0 --token-file "$work/token" --poll-wait "$wait" \
    >"$work/agent.out" 2>"$work/agent.err" &
  agent_pid=$!
  for _ in $(seq 1 300); do
    grep -q '^listening on ' "$work/agent.out" 2>/dev/null && break
    kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.err" >&2; exit 1; }
    sleep 0.1
  done
  url=$(sed -n 's/^listening on //p' "$work/agent.out")
  read_value >/dev/null
  # The metrics of that read go out with the first flush, a minute after the start; the idle
  # window begins after it.
  sleep 65

  curl -s -X DELETE "$AWS_ENDPOINT_URL/_local/requests" >/dev/null
  sleep "$seconds"
  echo "poll wait ${wait} s: requests in ${seconds} s idle, and per idle hour"
  agent_requests | sort | uniq -c | awk -v s="$seconds" '{printf "  %-28s %6d  %8.0f/h\n", $2 " " $3, $1, $1 * 3600 / s}'
  idle_receives=$(agent_requests | grep -c '^sqs ReceiveMessage$' || true)

  curl -s -X DELETE "$AWS_ENDPOINT_URL/_local/requests" >/dev/null
  start=$(date +%s.%N)
  for i in $(seq 1 "$updates"); do
    writer update "$name" "v$wait-$i" >/dev/null
    until [ "$(read_value)" = "v$wait-$i" ]; do sleep 0.05; done
  done
  elapsed=$(echo "$(date +%s.%N) - $start" | bc)
  echo "  per update ($updates updates in ${elapsed} s; receives of the waiting time included):"
  agent_requests | grep -v '^inventory ' | sort | uniq -c |
    awk -v n="$updates" '{printf "    %-26s %6.2f\n", $2 " " $3, $1 / n}'

  receives_hour=$(echo "$idle_receives * 3600 / $seconds" | bc -l)
  echo "  idle month (730 h) at USD ${SQS_PER_MILLION:-0.40} per million requests:"
  for hosts in 1 100 10000; do
    awk -v r="$receives_hour" -v h="$hosts" -v p="${SQS_PER_MILLION:-0.40}" \
      'BEGIN {printf "    %6d hosts: %12.0f receives, USD %10.2f\n", h, r * 730 * h, r * 730 * h * p / 1e6}'
  done
  kill "$agent_pid"
  wait "$agent_pid" || true
  agent_pid=""
done

# A caching agent with a 300-second time-to-live whose 10 secrets are read all the time: each
# expiry is one Query and one KMS Decrypt per secret, 12 an hour (one that nobody asks sends
# nothing).
echo "for comparison: a 300-s-TTL agent whose 10 secrets are read, per month (730 h):"
for hosts in 1 100 10000; do
  awk -v h="$hosts" -v q="${DYNAMODB_READ_PER_MILLION:-0.25}" -v k="${KMS_PER_10K:-0.03}" \
    'BEGIN {n = 10 * 12 * 730 * h; printf "  %6d hosts: %12.0f reads + decrypts, USD %10.2f\n", h, n, n * q / 1e6 + n * k / 1e4}'
done
