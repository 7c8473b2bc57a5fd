#!/usr/bin/env bash
# Runs one of the X benchmark scripts for several builds (of this or another checkout, such as an
# older commit to compare with) in alternating rounds, so that every build meets the same machine;
# prints each round's rows under the build's label and the load average before each run. Every
# other round runs the builds in reverse order; at the end come the medians over the rounds
# (alternating_medians.py).
#   bench/run-alternating.sh ROUNDS SCRIPT LABEL=BUILD... [-- benchmark options...]
#   CPUS=4-7 bench/run-alternating.sh 3 run-engine-bench.sh old=../old/build new=build \
#     -- --benchmark_filter='ReplayFidelity/5000/[12]'
# SCRIPT is run-engine-bench.sh or run-x11-bench.sh of this folder; CPUS pins every run (the X
# server and the window manager included) with taskset.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 3 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
rounds="$1"
script="$here/$2"
shift 2
builds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  builds+=("$1")
  shift
done
[ "${1:-}" = -- ] && shift
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
for round in $(seq 1 "$rounds"); do
  order=("${builds[@]}")
  if [ $((round % 2)) = 0 ]; then
    order=()
    for ((i = ${#builds[@]} - 1; i >= 0; i--)); do order+=("${builds[i]}"); done
  fi
  for entry in "${order[@]}"; do
    label="${entry%%=*}"
    build="$(cd "${entry#*=}" && pwd)"
    echo "== round $round $label ($(cut -d' ' -f1-3 /proc/loadavg))"
    "${pin[@]}" "$script" "$build" --benchmark_counters_tabular=true "$@" 2>&1 |
      grep -E '^(BM_|Benchmark)' | sed "s/^/$label  /" | tee -a "$rows"
  done
done
echo "== medians"
python3 "$here/alternating_medians.py" "$rows"
