#!/usr/bin/env bash
# `brimhaven get` as a real network serves it: TLS, one host per service, a round-trip delay.
# For each latency it starts two stacks with one listener per service, one over TLS and one over
# plain HTTP, and runs, interleaved round after round:
#   get-tls-L        brimhaven get over TLS
#   get-http-L       the same get over plain HTTP
#   get-tls-L-floor  the floor: the same mandated requests, sent one after another by one curl
#                    process over TLS with keep-alive (one connection per host)
# and once per round `brimhaven --version` (start-up cost). Reports medians of wall time, CPU
# time (user + sys) and peak RSS, and the ratios TLS/HTTP and TLS/floor. Not part of the suite.
#
#   bench/network_bench.sh [--build DIR] [--rounds N] [--warmup N] [--latencies 0,20]
#   bench/network_bench.sh --realistic [--build DIR] [--rounds N] [--warmup N]
#
# --realistic charges what a real network does instead of the stack's own delay: a relay
# (bench/network_relay.mjs) in front of every service listener makes each byte take half a round
# trip each way and lets a new connection carry data only one round trip after it was opened, so a
# TLS handshake costs its round trip too. It prints side by side: get cold (--no-cache) and with
# warm disk caches at 20 and 80 ms, get over TLS and plain HTTP at 0 ms (CPU), and exec with 1, 5
# and 20 secrets at 20 ms. (The inventory's listener, which the document names, is not relayed.)
#
# The secret is read in the `local` environment, so a get sends nine requests: GetCallerIdentity,
# AssumeRole (document reader), GetObject (document), Query, Decrypt, AssumeRole + PutMetricData
# (metrics role), AssumeRole + the heartbeat report (inventory role).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
rounds=20
warmup=2
latencies=0,20
realistic=0
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --warmup) warmup="$2"; shift 2 ;;
    --latencies) latencies="$2"; shift 2 ;;
    --realistic) realistic=1; shift ;;
    *) echo "network_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

tool="$root/$build/cmd/brimhaven-cli/brimhaven"
[ -x "$tool" ] || { echo "network_bench: build $tool first (scripts/build)" >&2; exit 1; }
work=$(mktemp -d)
stacks=()
cleanup() {
  # A stopped child's status must not become the script's (set -e).
  for pid in "${stacks[@]}"; do { kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; } || true; done
  rm -rf "$work"
}
trap cleanup EXIT

c++ -std=c++20 -O2 -o "$work/runner" bench/process_runner.cpp
: >"$work/empty"
config_account=$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1])).config_account_id)' config/deployment.json)

# start_stack NAME ARGS...: starts a stack, waits for "ready", keeps its export lines in
# $work/NAME.env (NAME=VALUE per line).
start_stack() {
  local name=$1
  shift
  tools/local-aws/start --port 0 "$@" >"$work/$name.out" 2>"$work/$name.err" &
  stacks+=($!)
  for _ in $(seq 1 600); do
    grep -qx ready "$work/$name.out" 2>/dev/null && break
    kill -0 "${stacks[-1]}" 2>/dev/null || { cat "$work/$name.err" >&2; exit 1; }
    sleep 0.1
  done
  grep -E '^export [A-Z_0-9]+=[^;&|`$()]*$' "$work/$name.out" | sed 's/^export //' >"$work/$name.env"
  printf '%s\n' AWS_EC2_METADATA_DISABLED=true AWS_PROFILE= AWS_SESSION_TOKEN= BRIMHAVEN_AWS_PROFILE= \
    BRIMHAVEN_ROLE_ARN= AWS_CONFIG_FILE="$work/empty" AWS_SHARED_CREDENTIALS_FILE="$work/empty" >>"$work/$name.env"
}

# In a subshell with a stack's variables: value of one of them.
stack_var() { (set -a && . "$work/$1.env" && eval "printf '%s' \"\$$2\""); }

# The floor's curl config for a stack: the nine requests of a get, in the tool's order.
write_floor() {  # stack secret-name blob updated_at
  local stack=$1 name=$2 blob=$3 updated=$4 file="$work/$1.floor" n=0
  local user region ca
  user="$(stack_var "$stack" AWS_ACCESS_KEY_ID):$(stack_var "$stack" AWS_SECRET_ACCESS_KEY)"
  region=$(stack_var "$stack" AWS_REGION)
  ca=$(stack_var "$stack" AWS_CA_BUNDLE)
  : >"$file"
  request() {  # url service content-type target body [method]
    printf '%s' "$5" >"$work/$stack.body.$((++n))"
    {
      echo "url = \"$1\""
      echo "request = \"${6:-POST}\""
      echo "aws-sigv4 = \"aws:amz:$region:$2\""
      echo "user = \"$user\""
      [ -n "$ca" ] && echo "cacert = \"$ca\""
      [ -n "$3" ] && echo "header = \"Content-Type: $3\""
      [ -n "$4" ] && echo "header = \"X-Amz-Target: $4\""
      [ "$2" = s3 ] && echo "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\""
      [ "${6:-POST}" != GET ] && echo "data-binary = @$work/$stack.body.$n"
      echo "output = \"/dev/null\""
      echo "next"
    } >>"$file"
  }
  local sts s3 ddb kms cw inventory form=application/x-www-form-urlencoded
  sts=$(stack_var "$stack" AWS_ENDPOINT_URL_STS)
  s3=$(stack_var "$stack" AWS_ENDPOINT_URL_S3)
  ddb=$(stack_var "$stack" AWS_ENDPOINT_URL_DYNAMODB)
  kms=$(stack_var "$stack" AWS_ENDPOINT_URL_KMS)
  cw=$(stack_var "$stack" AWS_ENDPOINT_URL_CLOUDWATCH)
  inventory=$(curl -s ${ca:+--cacert "$ca"} "$(stack_var "$stack" AWS_ENDPOINT_URL)/_local/info" >/dev/null &&
    curl -s ${ca:+--cacert "$ca"} --aws-sigv4 "aws:amz:$region:s3" --user "$user" -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' \
      "$s3/qzt-brimhaven/brimhaven-configs/local.json" |
    node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>process.stdout.write(JSON.parse(t).inventory_status_url))')
  local role="Action=AssumeRole&DurationSeconds=900&RoleSessionName=bench&Version=2011-06-15&RoleArn="
  request "$sts/" sts "$form" "" "Action=GetCallerIdentity&Version=2011-06-15"
  request "$sts/" sts "$form" "" "${role}arn%3Aaws%3Aiam%3A%3A$config_account%3Arole%2Fbrimhaven%2Fcommon%2Fbrimhaven-config-read"
  request "$s3/qzt-brimhaven/brimhaven-configs/local.json" s3 "" "" "" GET
  request "$ddb/" dynamodb application/x-amz-json-1.0 DynamoDB_20120810.Query \
    "{\"TableName\":\"brimhaven-local\",\"KeyConditionExpression\":\"#N = :name\",\"ExpressionAttributeNames\":{\"#N\":\"name\"},\"ExpressionAttributeValues\":{\":name\":{\"S\":\"$name\"}},\"ConsistentRead\":true,\"ReturnConsumedCapacity\":\"INDEXES\"}"
  request "$kms/" kms application/x-amz-json-1.1 TrentService.Decrypt \
    "{\"CiphertextBlob\":\"$blob\",\"EncryptionContext\":{\"name\":\"$name\",\"updated_at\":\"$updated\"}}"
  request "$sts/" sts "$form" "" "${role}arn%3Aaws%3Aiam%3A%3A000000000000%3Arole%2Fbrimhaven%2Faux%2Fbrimhaven-cloudwatch-metrics-local"
  request "$cw/" monitoring "$form" "" \
    "Action=PutMetricData&Version=2010-08-01&Namespace=Brimhaven&MetricData.member.1.MetricName=secret.get.success&MetricData.member.1.StatisticValues.SampleCount=1&MetricData.member.1.StatisticValues.Sum=1&MetricData.member.1.StatisticValues.Minimum=1&MetricData.member.1.StatisticValues.Maximum=1&MetricData.member.1.Unit=Count&MetricData.member.1.StorageResolution=60"
  request "$sts/" sts "$form" "" "${role}arn%3Aaws%3Aiam%3A%3A000000000000%3Arole%2Finventory-gateway-execute-api-invoke-local"
  request "$inventory/heartbeat" execute-api application/json "" \
    "{\"secrets\":[{\"name\":\"$name\",\"updated_at\":$updated,\"fetched_at\":$updated}],\"host\":\"bench\",\"fqdn\":\"bench\",\"service\":\"brimhaven\",\"instance_id\":\"bench\",\"manager_version\":\"1.0\"}" PUT
  sed -i '$ d' "$file"  # the trailing "next"
  local codes
  codes=$(curl -s -K "$file" -w '%{http_code}\n' -o /dev/null | sort -u | tr '\n' ' ')
  [ "$codes" = "200 " ] || { echo "network_bench: the floor of $stack answered HTTP $codes" >&2; exit 1; }
}

# relay_env STACK RTT: the stack's variables with its service addresses behind a relay of RTT ms
# (bench/network_relay.mjs), in $work/STACK-relay.env.
relay_env() {
  local stack=$1 rtt=$2 out="$work/$1-relay.out"
  node bench/network_relay.mjs --rtt "$rtt" "$work/$stack.env" >"$out" &
  stacks+=($!)
  for _ in $(seq 1 100); do grep -qx ready "$out" 2>/dev/null && break; sleep 0.1; done
  grep -qx ready "$out" || { echo "network_bench: the relay did not start" >&2; exit 1; }
  { grep -v '^AWS_ENDPOINT_URL' "$work/$stack.env"; grep '^AWS_ENDPOINT_URL' "$out"; } >"$work/$stack-relay.env"
}

if ((realistic)); then
  name="bench/db/password"
  runner_args=()
  ratios=()
  for latency in 20 80; do
    stack="real-$latency"
    start_stack "$stack" --per-service-ports --tls
    (set -a && . "$work/$stack.env" && "$tool" create "$name" "correct horse battery staple" >/dev/null)
    relay_env "$stack" "$latency"
    { cat "$work/$stack-relay.env"; printf '%s\n' "$tool" get --no-cache "$name"; } >"$work/args.cold-$latency"
    { cat "$work/$stack-relay.env"; echo "XDG_CACHE_HOME=$work/cache-$latency"; printf '%s\n' "$tool" get "$name"; } >"$work/args.warm-$latency"
    runner_args+=("get-cold-$latency" "$work/args.cold-$latency" "get-warm-$latency" "$work/args.warm-$latency")
    if [ "$latency" = 20 ]; then
      exec_args=()
      for i in $(seq 1 20); do
        (set -a && . "$work/$stack.env" && "$tool" create "bench/exec/$i" "value $i" >/dev/null)
        exec_args+=(--env "V$i=bench/exec/$i")
        if [ "$i" = 1 ] || [ "$i" = 5 ] || [ "$i" = 20 ]; then
          { cat "$work/$stack-relay.env"; echo "XDG_CACHE_HOME=$work/cache-$latency"; printf '%s\n' "$tool" exec "${exec_args[@]}" -- true; } >"$work/args.exec-$i"
          runner_args+=("exec-$i" "$work/args.exec-$i")
        fi
      done
      ratios+=(--ratio exec-20 exec-1)
    fi
  done
  for kind in tls http; do
    stack="cpu-$kind"
    start_stack "$stack" --per-service-ports $([ "$kind" = tls ] && echo --tls)
    (set -a && . "$work/$stack.env" && "$tool" create "$name" "correct horse battery staple" >/dev/null)
    { cat "$work/$stack.env"; printf '%s\n' "$tool" get --no-cache "$name"; } >"$work/args.get-$kind-0"
    runner_args+=("get-$kind-0" "$work/args.get-$kind-0")
  done
  ratios+=(--ratio get-tls-0 get-http-0)
  echo "brimhaven $("$tool" --version | awk '{print $3}'): the realistic network model (TCP and TLS round trips charged); $rounds rounds after $warmup warm-up; load $(cut -d' ' -f1-3 /proc/loadavg)"
  "$work/runner" "$rounds" "$warmup" "${ratios[@]}" "${runner_args[@]}"
  echo "targets: get-cold-80 wall <= 600 ms (7 round trips + 40 ms); get-warm-80 wall <= 440 ms (5 + 40 ms); get-tls-0 cpu <= 1.5x get-http-0; exec-20 wall <= 1.5x exec-1"
  exit 0
fi

name="bench/db/password"
runner_args=()
ratios=()
printf '%s\n' "$tool" --version >"$work/args.version"
IFS=, read -ra wanted <<<"$latencies"
for latency in "${wanted[@]}"; do
  for kind in tls http; do
    stack="$kind-$latency"
    start_stack "$stack" --per-service-ports --latency "$latency" $([ "$kind" = tls ] && echo --tls)
    (set -a && . "$work/$stack.env" && "$tool" create "$name" "correct horse battery staple" >/dev/null)
    { cat "$work/$stack.env"; printf '%s\n' "$tool" get "$name"; } >"$work/args.get-$stack"
    runner_args+=("get-$stack" "$work/args.get-$stack")
  done
  # The stored item, to send the floor's Decrypt.
  item=$(set -a && . "$work/tls-$latency.env" && NODE_EXTRA_CA_CERTS="$AWS_CA_BUNDLE" AWS_ENDPOINT_URL="$AWS_ENDPOINT_URL_DYNAMODB" \
    node --no-warnings tests/integration/cli/get_item.cjs brimhaven-local "{\"name\":{\"S\":\"$name\"}}")
  blob=$(node -e 'process.stdout.write(JSON.parse(process.argv[1]).key.S)' "$item")
  updated=$(node -e 'process.stdout.write(JSON.parse(process.argv[1]).updated_at.N)' "$item")
  write_floor "tls-$latency" "$name" "$blob" "$updated"
  printf '%s\n' curl -s -K "$work/tls-$latency.floor" >"$work/args.floor-$latency"
  runner_args+=("get-tls-$latency-floor" "$work/args.floor-$latency")
  ratios+=(--ratio "get-tls-$latency" "get-http-$latency")
done
runner_args+=(version "$work/args.version")

echo "brimhaven $("$tool" --version | awk '{print $3}'): get over TLS and plain HTTP, one listener per service, latencies $latencies ms; $rounds rounds after $warmup warm-up; load $(cut -d' ' -f1-3 /proc/loadavg)"
"$work/runner" "$rounds" "$warmup" "${ratios[@]}" "${runner_args[@]}"
# The targets to read the figures against. A `local` get's critical path is 5 round trips
# (document role, document, query, decrypt, report), plus one connection set-up.
walls=""
for latency in "${wanted[@]}"; do walls+=" get-tls-$latency wall <= $(((5 + 1) * latency + 40)) ms;"; done
echo "targets: get-tls cpu <= 1.5x get-http, RSS <= 15 MB;$walls version cpu < 8 ms"
