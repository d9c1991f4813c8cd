#!/usr/bin/env bash
# Whole-process benchmark of the tool against the local AWS stack, beside a floor: the same
# mandated requests sent by curl in one process (signed with SigV4, one connection). Commands and
# floor run interleaved, round after round, so that the machine's drift hits both alike.
#
#   bench/get_bench.sh [--build DIR] [--rounds N] [--warmup N] [--commands get,create,update]
#
# Reports wall time (median, mean), CPU time (user + sys, mean) and peak RSS per process, and the
# ratio of each command's median wall time to its floor's. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
rounds=40
warmup=3
commands=get
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --warmup) warmup="$2"; shift 2 ;;
    --commands) commands="$2"; shift 2 ;;
    *) echo "get_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

tool="$root/$build/cmd/brimhaven-cli/brimhaven"
[ -x "$tool" ] || { echo "get_bench: build $tool first (scripts/build)" >&2; exit 1; }
. bench/local_stack.sh
start_local_stack

c++ -std=c++20 -O2 -o "$work/runner" bench/process_runner.cpp
table="brimhaven-$BRIMHAVEN_ENVIRONMENT"
user="$AWS_ACCESS_KEY_ID:$AWS_SECRET_ACCESS_KEY"

# JSON text of a string (names here hold no quotes or backslashes).
q() { printf '"%s"' "$1"; }

# One curl config entry: a signed POST (or PUT) of a body.
request() {  # service content-type target body [method path]
  local service=$1 type=$2 target=$3 body=$4 method=${5:-POST} path=${6:-/}
  {
    echo "url = \"$AWS_ENDPOINT_URL$path\""
    echo "request = \"$method\""
    echo "aws-sigv4 = \"aws:amz:$AWS_REGION:$service\""
    echo "user = \"$user\""
    echo "header = \"Content-Type: $type\""
    [ -n "$target" ] && echo "header = \"X-Amz-Target: $target\""
    echo "data-binary = @$work/body.$((++body_count))"
    echo "output = \"/dev/null\""
    echo "next"
  } >>"$work/floor.$floor"
  printf '%s' "$body" >"$work/body.$body_count"
}
body_count=0
sts_identity() { request sts application/x-www-form-urlencoded "" "Action=GetCallerIdentity&Version=2011-06-15"; }
dynamodb() { request dynamodb application/x-amz-json-1.0 "DynamoDB_20120810.$1" "$2"; }
kms() { request kms application/x-amz-json-1.1 "TrentService.$1" "$2"; }
heartbeat() {
  request execute-api application/json "" \
    "{\"instance_id\":\"bench\",\"service\":\"brimhaven-cli\",\"secrets\":[{\"name\":$(q "$1"),\"updated_at\":1700000000,\"fetched_at\":1700000001}]}" \
    PUT /inventory/heartbeat
}
query() {
  dynamodb Query "{\"TableName\":$(q "$table"),\"KeyConditionExpression\":\"#N = :name\",\"ExpressionAttributeNames\":{\"#N\":\"name\"},\"ExpressionAttributeValues\":{\":name\":{\"S\":$(q "$1")}},\"ConsistentRead\":true,\"ReturnConsumedCapacity\":\"INDEXES\"}"
}
finish_floor() {
  # Drop the trailing "next".
  sed -i '$ d' "$work/floor.$floor"
  printf '%s\n' curl -s -K "$work/floor.$floor" >"$work/args.$floor-floor"
}

# The secret every get reads: created by the tool itself.
name="bench/db/password"
"$tool" create "$name" "correct horse battery staple" >/dev/null
item=$(node --no-warnings tests/integration/cli/get_item.cjs "$table" "{\"name\":{\"S\":$(q "$name")}}")
blob=$(node -e 'const i=JSON.parse(process.argv[1]); process.stdout.write(i.key.S)' "$item")
updated=$(node -e 'const i=JSON.parse(process.argv[1]); process.stdout.write(i.updated_at.N)' "$item")

runner_args=()
IFS=, read -ra wanted <<<"$commands"
for command in "${wanted[@]}"; do
  floor=$command
  : >"$work/floor.$floor"
  case "$command" in
    get)
      printf '%s\n' "$tool" get "$name" >"$work/args.get"
      sts_identity
      query "$name"
      kms Decrypt "{\"CiphertextBlob\":$(q "$blob"),\"EncryptionContext\":{\"name\":$(q "$name"),\"updated_at\":$(q "$updated")}}"
      heartbeat "$name"
      ;;
    create)
      printf '%s\n' "$tool" create "bench/new/secret-{n}" "a new value" >"$work/args.create"
      sts_identity
      query "bench/new/floor"
      kms GenerateDataKey "{\"KeyId\":\"alias/brimhaven-$BRIMHAVEN_ENVIRONMENT\",\"KeySpec\":\"AES_256\",\"EncryptionContext\":{\"name\":\"bench/new/floor\",\"updated_at\":\"1700000000\"}}"
      item_json="\"name\":{\"S\":\"bench/new/floor\"},\"namespace\":{\"S\":\"bench\"},\"updated_at\":{\"N\":\"1700000000\"},\"value\":{\"S\":\"AAAA\"},\"key\":{\"S\":\"AAAA\"},\"key_arn\":{\"S\":\"arn\"},\"do_not_broadcast\":{\"BOOL\":false},\"class\":{\"N\":\"3\"},\"cross_env\":{\"BOOL\":false},\"tombstone\":{\"BOOL\":false},\"selected_at\":{\"N\":\"0\"}"
      dynamodb PutItem "{\"TableName\":$(q "$table"),\"Item\":{$item_json},\"ReturnConsumedCapacity\":\"INDEXES\"}"
      dynamodb PutItem "{\"TableName\":$(q "${table}_audit"),\"Item\":{$item_json,\"action_user\":{\"S\":\"u\"},\"service_name\":{\"S\":\"brimhaven-cli\"},\"previous_version\":{\"N\":\"0\"}},\"ReturnConsumedCapacity\":\"INDEXES\"}"
      dynamodb PutItem "{\"TableName\":$(q "${table}_namespaces"),\"Item\":{\"namespace\":{\"S\":\"bench\"}},\"ReturnConsumedCapacity\":\"INDEXES\"}"
      ;;
    update)
      printf '%s\n' "$tool" update "$name" "another value" >"$work/args.update"
      sts_identity
      query "$name"
      kms GenerateDataKey "{\"KeyId\":\"alias/brimhaven-$BRIMHAVEN_ENVIRONMENT\",\"KeySpec\":\"AES_256\",\"EncryptionContext\":{\"name\":\"bench/upd/floor\",\"updated_at\":\"1700000000\"}}"
      dynamodb UpdateItem "{\"TableName\":$(q "$table"),\"Key\":{\"name\":{\"S\":\"bench/upd/floor\"}},\"UpdateExpression\":\"SET #value = :value, #key = :key\",\"ExpressionAttributeNames\":{\"#value\":\"value\",\"#key\":\"key\"},\"ExpressionAttributeValues\":{\":value\":{\"S\":\"AAAA\"},\":key\":{\"S\":\"AAAA\"}},\"ReturnConsumedCapacity\":\"INDEXES\"}"
      dynamodb PutItem "{\"TableName\":$(q "${table}_audit"),\"Item\":{\"name\":{\"S\":\"bench/upd/floor\"},\"updated_at\":{\"N\":\"1700000000\"},\"namespace\":{\"S\":\"bench\"},\"value\":{\"S\":\"AAAA\"}},\"ReturnConsumedCapacity\":\"INDEXES\"}"
      dynamodb PutItem "{\"TableName\":$(q "${table}_namespaces"),\"Item\":{\"namespace\":{\"S\":\"bench\"}},\"ReturnConsumedCapacity\":\"INDEXES\"}"
      dynamodb UpdateItem "{\"TableName\":$(q "$table"),\"Key\":{\"name\":{\"S\":\"bench/upd/floor\"}},\"UpdateExpression\":\"REMOVE encrypted_data_keys\"}"
      ;;
    *) echo "get_bench: no benchmark for '$command'" >&2; exit 2 ;;
  esac
  finish_floor
  runner_args+=("$command" "$work/args.$command" "$command-floor" "$work/args.$command-floor")
done

# Check every floor once: each answer must be a success.
for command in "${wanted[@]}"; do
  codes=$(curl -s -K "$work/floor.$command" -w '%{http_code}\n' -o /dev/null | sort -u | tr '\n' ' ')
  [ "$codes" = "200 " ] || { echo "get_bench: $command floor answered HTTP $codes" >&2; exit 1; }
done

echo "brimhaven $("$tool" --version | awk '{print $3}') against tools/local-aws ($BRIMHAVEN_ENVIRONMENT), $rounds rounds after $warmup warm-up"
"$work/runner" "$rounds" "$warmup" "${runner_args[@]}"
