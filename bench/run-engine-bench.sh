#!/usr/bin/env bash
# Runs the X11 engine benchmark (replay fidelity, hotkey latency, recorder flood) inside a
# private X session (Xvfb + openbox + D-Bus) and prints its figures. Takes about two minutes.
#   bench/run-engine-bench.sh [build-dir] [benchmark options...]
# The build directory defaults to ./build; the benchmark and the test client are built there
# first when missing or stale.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build="$(cd "$1" && pwd)"
  shift
fi
cmake --build "$build" --target bench_x11_engine drovanel_xclient >/dev/null
export DROVANEL_XCLIENT="$build/tests/integration/drovanel_xclient"
exec "$root/tests/integration/run-with-x.sh" "$build/bench/bench_x11_engine" \
  --benchmark_counters_tabular=true "$@"
