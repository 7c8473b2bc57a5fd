#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are skipped, apt-get runs only when something is missing.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev libssl-dev libsodium-dev libicu-dev
  libx11-dev libxtst-dev libxi-dev libxres-dev libxrandr-dev
  libatspi2.0-dev libfontconfig-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libbrotli-dev
  xvfb xauth openbox xdotool xinput x11-utils x11-xkb-utils xkb-data at-spi2-core dbus dbus-x11
  chromium fonts-noto-cjk
  webkit2gtk-driver minisign python3 python3-gi openssl
  trayer desktop-file-utils appstream shared-mime-info dpkg-dev file lintian
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
)
# Node.js (with npm) comes with the machine image; Debian's own is only added where none exists.
command -v npm >/dev/null 2>&1 || PKGS+=(nodejs npm)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page set's and the journey suite's dependencies, from their committed lock files.
here="$(cd "$(dirname "$0")/.." && pwd)"
for dir in "$here/ui" "$here/tests/journeys"; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
