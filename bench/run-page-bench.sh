#!/usr/bin/env bash
# A big macro as the user meets it: the page's calls through the real bridge in the real program
# and the main loop's longest stall (page_bench.mjs), inside a private Xvfb + openbox + D-Bus
# session, pinned to the CPUs in $CPUS.
#   bench/run-page-bench.sh [build-dir] [--rounds R]
#   BEFORE=build-dir AFTER=build-dir bench/run-page-bench.sh [--rounds R]
# With BEFORE and AFTER both builds are measured in the same rounds, interleaved.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cpus="${CPUS:-0-3}"
source "$here/scripts/node-path.sh"
# The executable is at the build folder's top; older trees made it under src/app/.
program() { if [ -x "$1/drovanel" ]; then echo "$1/drovanel"; else echo "$1/src/app/drovanel"; fi; }
builds=()
if [ -n "${BEFORE:-}" ] || [ -n "${AFTER:-}" ]; then
  [ -n "${BEFORE:-}" ] && [ -n "${AFTER:-}" ] || { echo "set both BEFORE and AFTER" >&2; exit 2; }
  before="$(cd "$BEFORE" && pwd)" after="$(cd "$AFTER" && pwd)"
  cmake --build "$before" --target drovanel >/dev/null
  cmake --build "$after" --target drovanel page_fixture >/dev/null
  builds=(--build before "$(program "$before")" --build after "$(program "$after")")
  build="$after"
else
  build="$(cd "${1:-$here/build}" && pwd)"
  [ $# -gt 0 ] && [[ "$1" != --* ]] && shift
  cmake --build "$build" --target drovanel page_fixture >/dev/null
  builds=(--build "this program" "$(program "$build")")
fi
[ -d "$here/tests/journeys/node_modules" ] || (cd "$here/tests/journeys" && npm ci --no-audit --no-fund --loglevel=error)
echo "uptime: $(uptime)"
taskset -c "$cpus" "$here/tests/integration/run-with-x.sh" node "$here/bench/page_bench.mjs" \
  --fixture "$build/bench/page_fixture" "${builds[@]}" "$@"
echo "uptime: $(uptime)"
