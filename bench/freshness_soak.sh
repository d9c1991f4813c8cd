#!/usr/bin/env bash
# Freshness soak of update listening (not part of the test suite; its one-minute run is, as the
# integration test listen_soak_test). A listening manager is read every 20 ms while a writer
# updates four secrets and the local stack breaks the listener's queue traffic in turn: polls held
# past the listener's hung-poll limit, its credentials expired early, the queue deleted with updates
# broadcast into the gap, throttling, AccessDenied, dropped connections, expired-token answers.
# Prints, for every update, the time until a read returned it (p50, p99, max), the reads staler
# than 10 s outside blind periods (target 0), the reads the cache answered while the listener was
# blind (target 0), and RSS over time; exits non-zero when either is not 0.
#
#   bench/freshness_soak.sh [--build DIR] [--minutes N]     (default: build, 30 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
minutes=30
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    *) echo "freshness_soak: unknown argument $1" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target listen_soak_test >/dev/null
cd "$build"
BRIMHAVEN_SOAK_SECONDS=$((minutes * 60)) ctest -R '^listen_soak_test$' -V --timeout $((minutes * 60 + 300)) |
  sed -n 's/^[0-9]*: \(soak: .*\)/\1/p; s/^[0-9]*: \(.*Failure.*\)/\1/p; /tests passed\|tests failed/p'
