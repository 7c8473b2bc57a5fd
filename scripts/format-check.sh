#!/usr/bin/env bash
# The C and C++ sources as .clang-format wants them (Debian's clang-format 14): lists each file
# that differs and fails; `clang-format -i FILE` mends one.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
if clang-format --dry-run -Werror "${files[@]}" 2>/dev/null; then
  echo "format: ${#files[@]} sources as .clang-format wants them"
  exit 0
fi
echo "format: these sources differ from .clang-format (clang-format -i FILE):" >&2
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "  $f" >&2
done
exit 1
