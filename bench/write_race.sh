#!/usr/bin/env bash
# A large run of the write race (not part of the test suite): writers putting, updating,
# creating, copying, reverting and deleting a few names at once against a local stack whose every
# request takes LATENCY ms, while fault windows open one after another (throttling of one table,
# dropped connections, 5xx, slow answers, answers lost after the write was applied) and every
# ONE_ATTEMPT-th writer sends each request once, so that faults fail its writes. Every failed
# write is followed at once by a check of its name; at the end, a check of the three tables and
# the operators' consistency check. Prints the writes, acknowledged, refused and failed, the
# outcome of each kind of operation, the version claims that another writer had taken (each
# retried with the next second) and every violation found; exits non-zero on a violation.
#
#   bench/write_race.sh [--build DIR] [--writers N] [--names N] [--rounds N] [--latency MS]
#                       [--no-faults] [--one-attempt N]
#
# The suite runs the same program small (4 writers, 2 names, 3 rounds, 20 ms, faults, every 2nd
# writer one attempt).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build
writers=8
names=3
rounds=20
latency=50
faults=1
one_attempt=4
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --writers) writers="$2"; shift 2 ;;
    --names) names="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --latency) latency="$2"; shift 2 ;;
    --no-faults) faults=0; shift ;;
    --one-attempt) one_attempt="$2"; shift 2 ;;
    *) echo "write_race: unknown argument $1" >&2; exit 2 ;;
  esac
done

program="$root/$build/tests/integration/write_race/write_race_test"
[ -x "$program" ] || { echo "write_race: build $program first (scripts/build)" >&2; exit 1; }
BRIMHAVEN_SOURCE_DIR="$root" BRIMHAVEN_BINARY_DIR="$root/$build" \
  BRIMHAVEN_RACE_WRITERS="$writers" BRIMHAVEN_RACE_NAMES="$names" \
  BRIMHAVEN_RACE_ROUNDS="$rounds" BRIMHAVEN_RACE_LATENCY_MS="$latency" \
  BRIMHAVEN_RACE_FAULTS="$faults" BRIMHAVEN_RACE_ONE_ATTEMPT="$one_attempt" \
  "$program" --gtest_brief=1
