#!/usr/bin/env bash
# Configures the project as a subproject of another (add_subdirectory into a build of a wrapper
# project), as a program that bundles it would, and compiles one source that includes a header
# the configuration generates: every generated file must be found from the subproject's own
# build folder.
#   subproject-check.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d -t drovanel-subproject.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "subproject-check: $*" >&2; cat "$work/log" >&2; exit 1; }

mkdir "$work/outer"
cat >"$work/outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES C CXX)
add_subdirectory("$root" drovanel)
CMAKE
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$work/outer" -B "$work/build" -G Ninja "${launcher[@]}" >"$work/log" 2>&1 \
  || fail "configuring through add_subdirectory failed"
cmake --build "$work/build" --target drovanel/src/update/CMakeFiles/drovanel_update.dir/update.cpp.o \
  >>"$work/log" 2>&1 || fail "a source with a generated header does not compile in the subproject"
echo "subproject-check: passed"
