#!/usr/bin/env bash
# Start-up, memory and idle CPU of the real program inside a private Xvfb + openbox session.
#   bench/run-shell-bench.sh [build-dir] [--runs N] [--idle-seconds S]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
cmake --build "$build" --target drovanel >/dev/null
exec "$here/tests/integration/run-with-x.sh" /usr/bin/python3 "$here/bench/shell_bench.py" \
  "$build/drovanel" "$@"
