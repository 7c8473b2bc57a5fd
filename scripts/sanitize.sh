#!/usr/bin/env bash
# Builds and runs tests under the sanitizers, each in a build folder of its own:
#   scripts/sanitize.sh asan   unit and crash tests under AddressSanitizer + UBSan (build-asan;
#                              DROVANEL_SAN_LABELS=unit for the unit tests only)
#   scripts/sanitize.sh tsan   the engine's unit tests and the platform's integration tests
#                              under ThreadSanitizer (build-tsan; X tests in their own Xvfb)
# DROVANEL_SAN_JOBS: build and test jobs (default 4).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-asan}"
jobs="${DROVANEL_SAN_JOBS:-4}"

case "$kind" in
  asan)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    targets=(drovanel_tests drovanel_crash_tests drovanel_crash_child)
    labels="${DROVANEL_SAN_LABELS:-unit|crash}"
    # Leaks count as failures; UBSan stops at the first report, with its stack.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ;;
  tsan)
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    targets=(drovanel_tests drovanel_x11_tests drovanel_engine_x11_tests drovanel_xclient)
    labels="unit|integration"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
    ;;
  *) echo "usage: $0 asan | tsan" >&2; exit 2 ;;
esac
build="$root/build-$kind"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROVANEL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="${flags%% -fno-*}" >/dev/null \
  || { echo "sanitize: configure failed" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}" \
  || { echo "sanitize: build failed" >&2; exit 1; }
(cd "$build" && ctest --output-on-failure -j "$jobs" -L "$labels")
