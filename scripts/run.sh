#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it (under Xvfb when no display is set).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="${DROVANEL_BUILD_DIR:-$root/build}"
if [ -f ui/package.json ]; then (cd ui && npm run --silent build); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target drovanel
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    sh -c 'openbox >/dev/null 2>&1 & exec "$0" "$@"' "$build/drovanel" "$@"
fi
exec "$build/drovanel" "$@"
