#!/usr/bin/env bash
# Starts the program as the README says, `bash scripts/run.sh`, without a display (so run.sh
# brings up its own Xvfb session), waits for the main window "德洛瓦 Drovanel" on that X server,
# sends the program SIGTERM and checks that the whole command ends with exit code 0.
# The data and configuration folders are private ones, so the user's own are not touched.
#   run-check.sh [build folder]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${DROVANEL_BUILD_DIR:-$root/build}}")"
title="德洛瓦 Drovanel"
# Bounds for a loaded machine: run.sh also runs the set-up and brings the build up to date.
start_timeout="${DROVANEL_RUN_CHECK_START_TIMEOUT:-900}"
window_timeout=180 exit_timeout=60

work="$(mktemp -d -t drovanel-run-check.XXXXXX)"
log="$work/run.log"
runner=""
fail() {
  echo "run-check: $*" >&2
  echo "run-check: output of scripts/run.sh:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
cleanup() {
  # Whatever of the session is left when a check failed: its own process group only.
  [ -n "$runner" ] && kill -KILL -- "-$runner" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A session (and process group) of its own, so the program is found among its descendants.
env -u DISPLAY -u WAYLAND_DISPLAY DROVANEL_BUILD_DIR="$build" DROVANEL_NO_ERROR_DIALOG=1 \
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  setsid --wait bash "$root/scripts/run.sh" >"$log" 2>&1 </dev/null &
runner=$!

# Read from /proc: on a new system procps comes only with the set-up that run.sh does.
# Field 3 of /proc/PID/stat is the state, field 6 the session; the name before them is in
# parentheses. Until it has been waited for, an ended command is a zombie, which kill -0 still
# finds.
stat_fields() {
  local line
  line="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  echo "${line#*) }"
}
alive() {
  local f
  f="$(stat_fields "$runner")" && [[ "$f" != Z* ]]
}
# The program: the process named drovanel in that session.
program_in_session() {
  local p f
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = drovanel ] || continue
    f=($(stat_fields "${p#/proc/}")) || continue
    [ "${f[3]:-}" = "$runner" ] && { echo "${p#/proc/}"; return; }
  done
}

pid=""
for ((i = 0; i < start_timeout * 10; i++)); do
  pid="$(program_in_session)"
  [ -n "$pid" ] && break
  alive || { wait "$runner"; fail "scripts/run.sh ended with exit code $? before the program started"; }
  sleep 0.1
done
[ -n "$pid" ] || fail "the program did not start within ${start_timeout} s"

# Its X server, as run.sh gave it to the program.
program_env() { tr '\0' '\n' <"/proc/$pid/environ" | sed -n "s/^$1=//p"; }
display="$(program_env DISPLAY)" xauthority="$(program_env XAUTHORITY)"
[ -n "$display" ] || fail "the program was started without a DISPLAY"
echo "run-check: program $pid on display $display"

window=""
for ((i = 0; i < window_timeout * 10; i++)); do
  window="$(DISPLAY="$display" XAUTHORITY="$xauthority" \
    xdotool search --all --onlyvisible --pid "$pid" --name "^${title}\$" 2>/dev/null | head -n 1)"
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its main window appeared"
  sleep 0.1
done
[ -n "$window" ] || fail "no visible window \"$title\" within ${window_timeout} s"
echo "run-check: main window $window \"$(DISPLAY="$display" XAUTHORITY="$xauthority" xdotool getwindowname "$window")\""

kill -TERM "$pid"
for ((i = 0; i < exit_timeout * 10; i++)); do
  alive || break
  sleep 0.1
done
alive && fail "scripts/run.sh did not end within ${exit_timeout} s of SIGTERM"
wait "$runner"
rc=$?
runner=""
[ "$rc" -eq 0 ] || fail "scripts/run.sh ended with exit code $rc after SIGTERM (expected 0)"
echo "run-check: passed (scripts/run.sh ended with exit code 0 on SIGTERM)"
