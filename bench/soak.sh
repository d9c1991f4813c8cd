#!/usr/bin/env bash
# Soak and load run of the tool against the local AWS stack (not part of the test suite):
#   1. N consecutive `get`s of one secret (default 1000),
#   2. M consecutive writes, alternating `create` of a new name and `update` of it (default 200),
#   3. P `get` processes started at once (default 32).
# Every run must exit 0 within its time limit with the expected output and nothing on standard
# error; with a sanitizer build (--build build-address) a sanitizer report fails the run. Prints
# wall time and peak RSS (first tenth against last tenth, to show whether memory creeps) and the
# machine's load.
#
#   bench/soak.sh [--build DIR] [--gets N] [--writes M] [--parallel P]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
gets=1000
writes=200
parallel=32
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --gets) gets="$2"; shift 2 ;;
    --writes) writes="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    *) echo "soak: unknown argument $1" >&2; exit 2 ;;
  esac
done

tool="$root/$build/cmd/brimhaven-cli/brimhaven"
[ -x "$tool" ] || { echo "soak: build $tool first (scripts/build)" >&2; exit 1; }
. bench/local_stack.sh
start_local_stack
# Sanitizer reports end the run with a distinctive status and are kept per process.
export ASAN_OPTIONS="exitcode=86:log_path=$work/sanitizer:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:log_path=$work/sanitizer:print_stacktrace=1"

failures=0
# Runs the tool once under a time limit; appends "wall_s rss_kb" to $work/$1.stats.
run() {  # phase expected-stdout args...
  local phase=$1 expected=$2
  shift 2
  local id=$BASHPID
  local out="$work/out.$id" err="$work/err.$id" status=0
  /usr/bin/time -f "%e %M" -o "$work/time.$id" timeout 60 "$tool" "$@" >"$out" 2>"$err" || status=$?
  tail -1 "$work/time.$id" >>"$work/$phase.stats"
  if [ "$status" -ne 0 ] || [ "$(cat "$out")" != "$expected" ] || [ -s "$err" ]; then
    echo "soak: $phase: '$*' exited $status (124: hung), stdout '$(head -c 200 "$out")', stderr '$(head -c 500 "$err")'" >&2
    return 1
  fi
}

summary() {  # phase
  local stats="$work/$1.stats" n tenth
  n=$(wc -l <"$stats")
  tenth=$((n / 10 > 0 ? n / 10 : 1))
  # Plain POSIX tools only (Debian's awk is mawk: no asort).
  printf '%s: %d runs, wall median %s s, max %s s; peak RSS max %s KB, mean of first tenth %s KB, last tenth %s KB\n' \
    "$1" "$n" "$(cut -d' ' -f1 "$stats" | sort -n | sed -n "$(((n + 1) / 2))p")" \
    "$(cut -d' ' -f1 "$stats" | sort -n | tail -1)" "$(cut -d' ' -f2 "$stats" | sort -n | tail -1)" \
    "$(head -n "$tenth" "$stats" | awk '{ s += $2 } END { print int(s / NR) }')" \
    "$(tail -n "$tenth" "$stats" | awk '{ s += $2 } END { print int(s / NR) }')"
}

name="soak/get-$$"
"$tool" create "$name" "soak value" >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

start=$(date +%s)
for i in $(seq 1 "$gets"); do
  run get "soak value" get "$name" || failures=$((failures + 1))
done
echo "gets: $gets in $(($(date +%s) - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"

start=$(date +%s)
for i in $(seq 1 $((writes / 2))); do
  write_name="soak/write-$$-$i"
  run write "Created secret $write_name" create "$write_name" "value $i" || failures=$((failures + 1))
  run write "Updated secret $write_name" update "$write_name" "value $i again" || failures=$((failures + 1))
done
echo "writes: $writes in $(($(date +%s) - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"

start=$(date +%s)
pids=()
for i in $(seq 1 "$parallel"); do
  run parallel "soak value" get "$name" &
  pids+=($!)
done
parallel_failures=0
for pid in "${pids[@]}"; do wait "$pid" || parallel_failures=$((parallel_failures + 1)); done
failures=$((failures + parallel_failures))
echo "parallel: $parallel gets at once in $(($(date +%s) - start)) s, $parallel_failures failed, load $(cut -d' ' -f1-3 /proc/loadavg)"

summary get
summary write
summary parallel
reports=$(find "$work" -name 'sanitizer*' | wc -l)
echo "sanitizer reports: $reports"
if [ "$reports" -gt 0 ]; then
  head -50 "$work"/sanitizer* >&2
  failures=$((failures + reports))
fi
echo "failures: $failures"
[ "$failures" -eq 0 ]
