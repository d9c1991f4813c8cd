# The stack of `scripts/run --keep`: started in a session of its own, so that it outlives the
# script, with its data in a folder that later starts reuse, on the port it had before (queue
# URLs name the port). Sourced by scripts/run.

# Starts the stack on port $2 with its data in $1 and waits until it is ready; sets stack_pid and
# leaves its output in $work/stack.out and $work/stack.err, as scripts/run expects. A wrapper
# shell stays as the stack's parent (the stack stops when its parent is gone).
launch_kept_stack() {
  local data=$1 port=$2
  rm -f "$data/stack.pid" "$work/stack.out"
  setsid bash -c 'tools/local-aws/start --port "$3" --data "$1" >"$2/stack.out" 2>"$2/stack.err" &
                  echo $! >"$1/stack.pid"; wait' _ "$data" "$work" "$port" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 600); do
    [ -s "$data/stack.pid" ] && break
    sleep 0.1
  done
  stack_pid=$(cat "$data/stack.pid" 2>/dev/null || true)
  [ -n "$stack_pid" ] || return 1
  for _ in $(seq 1 600); do
    grep -qx ready "$work/stack.out" 2>/dev/null && return 0
    kill -0 "$stack_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_kept_stack() {
  local data=$1 port
  mkdir -p "$data"
  port=$(cat "$data/port" 2>/dev/null || echo 0)
  if ! launch_kept_stack "$data" "$port" && [ "$port" != 0 ]; then
    echo "run: port $port of the last kept stack is taken; the stack's queue URLs will change" >&2
    launch_kept_stack "$data" 0 || true
  fi
  kept_data=$data
  local endpoint
  endpoint=$(sed -n 's/^export AWS_ENDPOINT_URL=//p' "$work/stack.out" 2>/dev/null)
  [ -z "$endpoint" ] || echo "${endpoint##*:}" >"$data/port"
}

# Prints how to use and stop the kept stack; $1 holds its export lines.
print_kept_stack() {
  cat <<MSG

The local stack keeps running in the background (process $stack_pid), with its data in
$kept_data. Point a shell at it:

$(printf '%s\n' "$1" | sed 's/^/    /')

Stop it with:

    kill $stack_pid

Its tables, keys and queue settings stay in that folder: scripts/run --keep starts it again with
them, on the same port (delete the folder to begin empty).
MSG
}
