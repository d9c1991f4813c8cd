# The stack of `scripts/run --keep`: started in a session of its own, so that it outlives the
# script, with its data in a folder that later starts reuse. Sourced by scripts/run.

# Starts the stack with its data in $1; sets stack_pid and leaves its output in $work/stack.out
# and $work/stack.err, as scripts/run expects. A wrapper shell stays as the stack's parent (the
# stack stops when its parent is gone) and writes the stack's process id to $1/stack.pid.
start_kept_stack() {
  local data=$1
  mkdir -p "$data"
  rm -f "$data/stack.pid"
  setsid bash -c 'tools/local-aws/start --port 0 --data "$1" >"$2/stack.out" 2>"$2/stack.err" &
                  echo $! >"$1/stack.pid"; wait' _ "$data" "$work" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 50); do
    [ -s "$data/stack.pid" ] && break
    sleep 0.1
  done
  stack_pid=$(cat "$data/stack.pid" 2>/dev/null || true)
  [ -n "$stack_pid" ] || { echo "run: the local AWS stack did not start" >&2; exit 1; }
  kept_data=$data
}

# Prints how to use and stop the kept stack; $1 holds its export lines.
print_kept_stack() {
  cat <<MSG

The local stack keeps running in the background (process $stack_pid), with its data in
$kept_data. Point a shell at it:

$(printf '%s\n' "$1" | sed 's/^/    /')
    export AWS_EC2_METADATA_DISABLED=true

Stop it with:

    kill $stack_pid

Its tables, keys and queue settings stay in that folder: scripts/run --keep starts it again with
them (delete the folder to begin empty).
MSG
}
