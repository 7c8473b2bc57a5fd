#!/usr/bin/env bash
# Runs a command inside a private X session: Xvfb on a free display, a D-Bus session bus (the
# accessibility bus is activated on it on demand), and openbox unless --no-wm is given.
# Everything started here is stopped again; the command's exit status is returned.
#   run-with-x.sh [--no-wm] [--] command args...
set -uo pipefail

wm=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-wm) wm=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-wm] [--] command..." >&2; exit 2; }

# Asks a server of the session to end, and makes it end: a window manager busy on a loaded
# machine (openbox has been seen spinning after keymap changes) may never get to its SIGTERM.
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# The tests' tools (gdbus, xdotool, the journeys) read and print the program's Chinese texts: a
# UTF-8 locale whatever the caller's. A test of another locale sets it for the program alone.
export LC_ALL=C.UTF-8

if [ "${DROVANEL_X_INNER:-}" != 1 ]; then
  rundir="$(mktemp -d -t drovanel-x.XXXXXX)"
  chmod 700 "$rundir"
  cleanup() {
    [ -n "${xvfb_pid:-}" ] && stop "$xvfb_pid"
    rm -rf "$rundir"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM

  # -displayfd picks a free display number and writes it once the server accepts clients.
  # -r: no auto-repeat, so a key held a little long on a loaded machine is still one press.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset -r 3>"$rundir/display" \
    >"$rundir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Guards against a hang only: a loaded machine takes seconds where an idle one takes none.
  for _ in $(seq 1 1200); do
    [ -s "$rundir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$rundir/xvfb.log" >&2; exit 1; }
    sleep 0.05
  done
  [ -s "$rundir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$rundir/display")"
  # A private runtime directory keeps the accessibility bus socket apart from parallel runs.
  export XDG_RUNTIME_DIR="$rundir"
  export DROVANEL_X_INNER=1 DROVANEL_X_WM=$wm
  # Settings stay in memory: the accessibility bus launcher saves its status (which the program
  # switches on for its password guard) in the user's dconf database, where it would outlive
  # the session and reach every later one.
  export GSETTINGS_BACKEND=memory
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
  dbus-run-session -- "$0" "$@" 2>&1
  exit $?
fi

# Inside the bus session.
wm_pid=
if [ "${DROVANEL_X_WM:-1}" = 1 ]; then
  openbox --sm-disable >"$XDG_RUNTIME_DIR/openbox.log" 2>&1 &
  wm_pid=$!
  export DROVANEL_WM_PID=$wm_pid
  # Wait until the window manager has announced itself on the root window.
  for _ in $(seq 1 1200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
fi
"$@"
rc=$?
[ -n "$wm_pid" ] && stop "$wm_pid"
exit $rc
