#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite:
# the page set (Vitest unit tests, then browser tests in headless Chromium and again in WebKitGTK's
# MiniBrowser under Xvfb, the engine of the program's windows) and the C++ suites
# through ctest (unit tests on the fake desktop, integration tests under Xvfb).
#   scripts/test.sh        everything
#   scripts/test.sh unit   the quick loop: build the unit tests and run them (no page build)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || { echo "test: setup failed" >&2; exit 1; }
source scripts/node-path.sh
# The test tools read and print the program's Chinese texts: the same UTF-8 locale whatever the
# caller's (a root shell on a new system has none). Tests of other locales set theirs.
export LC_ALL=C.UTF-8

build="${DROVANEL_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
# Warnings fail the build that the tests run on, so that none lands.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null \
  || { echo "test: configure failed" >&2; exit 1; }
if [ "${1:-}" = unit ]; then
  cmake --build "$build" -j "$jobs" --target drovanel_tests || { echo "test: build failed" >&2; exit 1; }
  cd "$build" && exec ctest -L unit -j "$jobs" --output-on-failure
fi
cmake --build "$build" -j "$jobs" || { echo "test: build failed" >&2; exit 1; }

rc=0
bash scripts/format-check.sh || rc=1
# Plain summary lines in logs.
export NO_COLOR=1
(cd ui && npm run --silent build) || { echo "test: page build failed" >&2; rc=1; }
(cd ui && npm test) || rc=1
if [ $rc -eq 0 ]; then
  (cd ui && npm run test:browser) || rc=1
  (cd ui && npm run test:browser:webkitgtk) || rc=1
fi

# Short fuzz run of every target, then the unit tests under ASan + UBSan (the crash tests run
# below, unsanitised); each in a build folder of its own. Long runs: scripts/fuzz.sh long,
# DROVANEL_CRASH_KILLS=250 for the crash tests, scripts/sanitize.sh tsan.
DROVANEL_FUZZ_JOBS="$jobs" bash scripts/fuzz.sh smoke || rc=1
DROVANEL_SAN_JOBS="$jobs" DROVANEL_SAN_LABELS=unit bash scripts/sanitize.sh asan || rc=1

# The README's start command, as written, without a display: the main window appears under
# run.sh's own X server and SIGTERM ends the whole command with exit code 0.
bash scripts/run-check.sh "$build" || rc=1

(cd "$build" && ctest --output-on-failure -j "$jobs") || rc=1
exit $rc
