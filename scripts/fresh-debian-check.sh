#!/usr/bin/env bash
# The README's two commands as a new user runs them: each in a freshly made Debian 12 root
# (debootstrap, variant minbase, from this machine's own apt sources) holding only git,
# ca-certificates and sudo, with a clone of this repository's HEAD, run as root with no LANG,
# no display and nothing of this machine's environment.
#   - the start command, `bash scripts/run.sh`, through scripts/run-check.sh: the main window
#     appears under run.sh's own X server, and SIGTERM ends the command with exit code 0;
#   - the test command, `bash scripts/test.sh`: every suite passes.
# Each runs in a root of its own, so that neither finds what the other installed. Too long for
# CI (both roots install and build everything); run it before changing the set-up lands.
#   fresh-debian-check.sh [work folder [start|test]]
# (as root; default: a new folder under /var/tmp, both commands)
# Keeps each command's full output in the work folder and prints the summary lines.
set -uo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian-check: run as root (debootstrap, chroot)" >&2; exit 2; }
work="$(realpath -m "${1:-$(mktemp -d /var/tmp/drovanel-fresh.XXXXXX)}")"
only="${2:-}"
mkdir -p "$work"

export DEBIAN_FRONTEND=noninteractive
command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; } ||
  { echo "fresh-debian-check: cannot install debootstrap" >&2; exit 1; }

# This machine's Debian mirror: the first URI of its apt sources (deb822 or one-line form).
mirror="$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)"
[ -n "$mirror" ] || mirror="$(awk '$1 == "deb" { print ($2 ~ /^\[/ ? $3 : $2); exit }' /etc/apt/sources.list 2>/dev/null)"
[ -n "$mirror" ] || { echo "fresh-debian-check: no apt source found on this machine" >&2; exit 1; }

mounted=()
unmount_all() {
  local m
  for m in "${mounted[@]}"; do umount -R -l "$m" 2>/dev/null; done
  mounted=()
}
trap unmount_all EXIT

# The base root, made once; each command gets a copy of it.
base="$work/base"
if [ ! -x "$base/usr/bin/git" ]; then
  rm -rf "$base"
  echo "fresh-debian-check: debootstrap bookworm from $mirror"
  debootstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$base" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
  # The same sources as this machine (security and updates too), and the extra certificate
  # authorities this machine's network may need.
  rm -f "$base/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.sources "$base/etc/apt/sources.list.d/" 2>/dev/null
  [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$base/etc/apt/sources.list"
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$base/usr/local/share/ca-certificates/"
    chroot "$base" update-ca-certificates >/dev/null
  fi
fi

# run_in_root NAME COMMAND: a fresh copy of the base root with a clone of HEAD, COMMAND run in
# the clone with a clean environment; its output goes to $work/NAME.log.
run_in_root() {
  local name="$1" cmd="$2" root="$work/$1" m
  # Never remove a root while something of this machine (its /dev, /sys) is still mounted in it.
  for m in $(findmnt -rn -o TARGET | grep "^$root/" | sort -r); do umount -l "$m"; done
  findmnt -rn -o TARGET | grep -q "^$root/" && { echo "fresh-debian-check: $root still has mounts" >&2; return 1; }
  rm -rf "$root"
  cp -a "$base" "$root"
  git clone -q "$repo" "$root/root/drovanel" || return 1
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" && mounted+=("$root/sys")
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted+=("$root/dev")
  mount -t tmpfs tmpfs "$root/tmp" && mounted+=("$root/tmp")
  mount -t tmpfs tmpfs "$root/run" && mounted+=("$root/run")
  echo "fresh-debian-check: $name: $cmd"
  local started=$SECONDS rc
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/drovanel && $cmd" </dev/null >"$work/$name.log" 2>&1
  rc=$?
  unmount_all
  echo "fresh-debian-check: $name: exit code $rc after $(((SECONDS - started) / 60)) min (log: $work/$name.log)"
  return $rc
}

rc=0
# The start command: run-check.sh runs `bash scripts/run.sh` as written, without a display.
# Its bound covers the whole set-up and build of a new system.
if [ "$only" != test ]; then
  run_in_root start "DROVANEL_RUN_CHECK_START_TIMEOUT=5400 bash scripts/run-check.sh" || rc=1
  grep -E '^run-check:' "$work/start.log"
fi
[ "$only" = start ] || { run_in_root test "bash scripts/test.sh" || rc=1; }
# The runners' own summary lines.
[ "$only" = start ] || grep -E '^ *(Test Files|Tests) |^run-check: passed|^fuzz: .*runs in all|tests passed|tests failed out of|^ *[0-9]+ passed' \
  "$work/test.log" | grep -v '^ *$'
[ $rc -eq 0 ] && echo "fresh-debian-check: both commands passed" || echo "fresh-debian-check: FAILED"
exit $rc
