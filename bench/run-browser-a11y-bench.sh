#!/usr/bin/env bash
# What the password guard's accessibility request costs Chromium, in a private X session.
#   bench/run-browser-a11y-bench.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exec "$here/tests/integration/run-with-x.sh" /usr/bin/python3 "$here/bench/browser_a11y_bench.py" "$@"
