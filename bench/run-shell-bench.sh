#!/usr/bin/env bash
# What the resident program costs (memory, idle CPU, start-up, hotkey dispatch), beside a minimal
# WebKitGTK program, inside a private Xvfb + openbox session, pinned to the CPUs in $CPUS.
#   bench/run-shell-bench.sh [build-dir] [--rounds R] [--runs N] [--idle-seconds S] [--settle-seconds T]
#   BEFORE=build-dir AFTER=build-dir bench/run-shell-bench.sh [--rounds R] ...
# With BEFORE and AFTER the two builds are measured in the same rounds, interleaved, and each
# row shows both beside the peer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cpus="${CPUS:-0-3}"
targets=(drovanel webkit_peer bench_x11_engine drovanel_xclient)
# The executable is at the build folder's top; older trees made it under src/app/.
program() { if [ -x "$1/drovanel" ]; then echo "$1/drovanel"; else echo "$1/src/app/drovanel"; fi; }
builds=()
if [ -n "${BEFORE:-}" ] || [ -n "${AFTER:-}" ]; then
  [ -n "${BEFORE:-}" ] && [ -n "${AFTER:-}" ] || { echo "set both BEFORE and AFTER" >&2; exit 2; }
  before="$(cd "$BEFORE" && pwd)" after="$(cd "$AFTER" && pwd)"
  cmake --build "$before" --target drovanel bench_x11_engine >/dev/null
  cmake --build "$after" --target "${targets[@]}" >/dev/null
  builds=(--build before "$(program "$before")" "$before/bench/bench_x11_engine"
          --build after "$(program "$after")" "$after/bench/bench_x11_engine")
  build="$after"
else
  build="$(cd "${1:-$here/build}" && pwd)"
  [ $# -gt 0 ] && [[ "$1" != --* ]] && shift
  cmake --build "$build" --target "${targets[@]}" >/dev/null
  builds=(--build "this program" "$(program "$build")" "$build/bench/bench_x11_engine")
fi
export DROVANEL_XCLIENT="$build/tests/integration/drovanel_xclient"
echo "uptime: $(uptime)"
exec taskset -c "$cpus" "$here/tests/integration/run-with-x.sh" /usr/bin/python3 \
  "$here/bench/shell_bench.py" "$build/bench/webkit_peer" "${builds[@]}" "$@"
