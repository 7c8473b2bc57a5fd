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
# npm installs the packages below; Debian's own is added where the system has none. It need
# not run on a new Node.js: the Node.js the pages are built and tested with comes from tools/node.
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

# From their committed lock files: the Node.js of tools/node (the page toolchain needs 20.19 or
# later, Debian 12 has 18), the page set's and the journey suite's dependencies. None of them
# runs an install script, so npm itself may run on the system's Node.js.
here="$(cd "$(dirname "$0")/.." && pwd)"
for dir in "$here/tools/node" "$here/ui" "$here/tests/journeys"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
if ! compgen -G "$here/tools/node/node_modules/node-linux-*/bin/node" >/dev/null; then
  echo "setup: tools/node has no Node.js for this machine ($(uname -m): linux x64 and arm64 only)" >&2
  exit 1
fi
