# Sourced by the whole-process scripts of bench/: a scratch folder and a local AWS stack for the
# rest of the script. start_local_stack sets `work` (removed at exit) and `stack_pid`, starts
# tools/local-aws (stopped at exit) and exports its AWS variables, with every setting that could
# send the tool elsewhere removed. Arguments go to tools/local-aws/start (--latency MS).
start_local_stack() {
  work=$(mktemp -d)
  stack_pid=""
  trap 'stop_local_stack' EXIT
  tools/local-aws/start --port 0 "$@" >"$work/stack.out" 2>"$work/stack.err" &
  stack_pid=$!
  for _ in $(seq 1 600); do
    grep -qx ready "$work/stack.out" 2>/dev/null && break
    kill -0 "$stack_pid" 2>/dev/null || { cat "$work/stack.err" >&2; exit 1; }
    sleep 0.1
  done
  eval "$(grep -E '^export [A-Z][A-Z0-9_]*=[^;&|`$()]*$' "$work/stack.out")"
  unset AWS_PROFILE AWS_SESSION_TOKEN BRIMHAVEN_AWS_PROFILE BRIMHAVEN_ROLE_ARN
  export AWS_EC2_METADATA_DISABLED=true
}

stop_local_stack() {
  [ -n "$stack_pid" ] && kill "$stack_pid" 2>/dev/null && wait "$stack_pid" 2>/dev/null
  rm -rf "$work"
}
