# Shared by the packaging tests: failure reporting and the local AWS stack.
set -euo pipefail
source_dir=$1
build_dir=$2
programs=("${@:3}")  # the programs this build has
has_admin=0
[[ " ${programs[*]} " == *" brimhaven-admin "* ]] && has_admin=1
has_agent=0
[[ " ${programs[*]} " == *" brimhaven-agent "* ]] && has_agent=1
work=$(mktemp -d)
stack_pid=""
background_pids=()  # programs a test left running in the background
cleanup() {
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$stack_pid" ]; then kill "$stack_pid" 2>/dev/null || true; wait "$stack_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command, failing the test with its output when it fails.
must() {
  local out
  out=$("$@" 2>&1) || fail "$* -> $out"
  printf '%s' "$out"
}

# Starts tools/local-aws on a free port and exports its AWS_* variables into this shell.
start_stack() {
  "$source_dir/tools/local-aws/start" --port 0 >"$work/stack.out" 2>"$work/stack.err" &
  stack_pid=$!
  for _ in $(seq 1 600); do
    grep -qx ready "$work/stack.out" 2>/dev/null && break
    kill -0 "$stack_pid" 2>/dev/null || fail "the local stack did not start: $(cat "$work/stack.err")"
    sleep 0.1
  done
  grep -qx ready "$work/stack.out" || fail "the local stack did not get ready"
  eval "$(grep -E '^export [A-Z_]+=' "$work/stack.out")"
  unset AWS_PROFILE AWS_SESSION_TOKEN BRIMHAVEN_AWS_PROFILE BRIMHAVEN_ROLE_ARN
  export AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE="$work/none" AWS_SHARED_CREDENTIALS_FILE="$work/none"
}
