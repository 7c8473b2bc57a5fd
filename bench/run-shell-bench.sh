#!/usr/bin/env bash
# What the resident program costs (memory, idle CPU, start-up, hotkey dispatch), beside a minimal
# WebKitGTK program, inside a private Xvfb + openbox session.
#   bench/run-shell-bench.sh [build-dir] [--rounds R] [--runs N] [--idle-seconds S]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
cmake --build "$build" --target drovanel webkit_peer bench_x11_engine drovanel_xclient >/dev/null
export DROVANEL_XCLIENT="$build/tests/integration/drovanel_xclient"
exec "$here/tests/integration/run-with-x.sh" /usr/bin/python3 "$here/bench/shell_bench.py" \
  "$build/drovanel" "$build/webkit_peer" --engine-bench "$build/bench_x11_engine" "$@"
