#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16, libc++, ASan + UBSan) in build-fuzz and runs each.
#   scripts/fuzz.sh smoke            every target 20 s, from the committed seeds (CI)
#   scripts/fuzz.sh long [SECONDS]   every target SECONDS (default 3600), keeping a growing
#                                    corpus in build-fuzz/corpus
# DROVANEL_FUZZ_JOBS: targets run at the same time (default 3). Findings (inputs that crash or
# break a property) go to build-fuzz/findings/<target>/; the exit code is 1 when any appeared.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-smoke}"
case "$mode" in
  smoke) seconds=20 ;;
  long) seconds="${2:-3600}" ;;
  *) echo "usage: $0 smoke | long [SECONDS]" >&2; exit 2 ;;
esac
jobs="${DROVANEL_FUZZ_JOBS:-3}"
build="${DROVANEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DDROVANEL_FUZZ=ON >/dev/null \
  || { echo "fuzz: configure failed" >&2; exit 1; }
cmake --build "$build" -j "$jobs" >/dev/null || { echo "fuzz: build failed" >&2; exit 1; }

targets=()
for f in "$root"/tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done

run_target() {
  local t="$1" work="$build/corpus/$t" findings="$build/findings/$t" log="$build/logs/$t.log"
  mkdir -p "$findings" "$(dirname "$log")"
  if [ "$mode" = smoke ]; then work="$(mktemp -d)"; else mkdir -p "$work"; fi
  # The seeds are read, never written: new inputs go to the working corpus.
  "$build/tests/fuzz/$t" "$work" "$root/tests/fuzz/corpus/$t" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$findings/" -rss_limit_mb=4096 >"$log" 2>&1
  local rc=$?
  [ "$mode" = smoke ] && rm -rf "$work"
  return $rc
}

pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_target "$t" &
  pids+=("$!")
done
rc=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || { rc=1; echo "fuzz: ${targets[$i]} found a failing input (see $build/logs/${targets[$i]}.log)" >&2; }
done

total=0
for t in "${targets[@]}"; do
  n="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)"
  printf 'fuzz: %-20s %12s runs\n' "$t" "${n:-?}"
  total=$((total + ${n:-0}))
done
echo "fuzz: $total runs in all, $([ $rc -eq 0 ] && echo "no findings" || echo "FINDINGS in $build/findings")"
exit $rc
