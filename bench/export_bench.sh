#!/usr/bin/env bash
# What export saves over one get per secret: the wall time of `brimhaven export PREFIX` of N
# secrets against N `brimhaven get`s in a row, on the local stack with a network delay (every
# new connection and every request wait MS milliseconds, as a round trip to AWS would).
#
#   bench/export_bench.sh [--build DIR] [--secrets N] [--latency MS] [--rounds N]
#
# Reports the median wall time of each over the rounds, and their ratio. Not part of the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
secrets=50
latency=20
rounds=5
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --secrets) secrets="$2"; shift 2 ;;
    --latency) latency="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "export_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

tool="$root/$build/cmd/brimhaven-cli/brimhaven"
[ -x "$tool" ] || { echo "export_bench: build $tool first (scripts/build)" >&2; exit 1; }
. bench/local_stack.sh
start_local_stack --latency "$latency"

prefix=bench/export/
names=()
for i in $(seq -w 1 "$secrets"); do
  names+=("${prefix}secret-$i")
  "$tool" create "${prefix}secret-$i" "value number $i" >/dev/null
done

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/export.times"
: >"$work/gets.times"
for _ in $(seq 1 "$rounds"); do
  start=$(now)
  "$tool" export "$prefix" >/dev/null
  since "$start" >>"$work/export.times"

  start=$(now)
  for name in "${names[@]}"; do "$tool" get "$name" >/dev/null; done
  since "$start" >>"$work/gets.times"
done

export_median=$(median <"$work/export.times")
gets_median=$(median <"$work/gets.times")
printf 'secrets %d, latency %d ms, rounds %d\n' "$secrets" "$latency" "$rounds"
printf 'export of %d secrets   median %.2f s\n' "$secrets" "$export_median"
printf '%d gets, one by one    median %.2f s\n' "$secrets" "$gets_median"
awk -v g="$gets_median" -v e="$export_median" 'BEGIN { printf "gets / export          %.1fx\n", g / e }'
