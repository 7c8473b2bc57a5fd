#!/usr/bin/env bash
# Installs what is needed, builds the program (the build also builds the pages) and starts it
# (under Xvfb with openbox and a session bus when no display is set).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="${DROVANEL_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target drovanel
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    sh -c 'openbox >/dev/null 2>&1 & exec "$0" "$@"' "$build/drovanel" "$@"
fi
exec "$build/drovanel" "$@"
