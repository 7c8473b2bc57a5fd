#!/usr/bin/env bash
# Runs the X11 backend benchmarks inside a private Xvfb + openbox session.
#   bench/run-x11-bench.sh [build-dir] [benchmark args...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
cmake --build "$build" --target drovanel_xclient bench_x11_typing >/dev/null
export DROVANEL_XCLIENT="$build/tests/integration/drovanel_xclient"
exec "$here/tests/integration/run-with-x.sh" "$build/bench/bench_x11_typing" "$@"
