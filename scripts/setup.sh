#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are skipped, apt-get runs only when something is missing.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git ca-certificates clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev libssl-dev libsodium-dev libicu-dev
  libx11-dev libxtst-dev libxi-dev libxres-dev libxrandr-dev
  libatspi2.0-dev libdbus-1-dev libfontconfig-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libbrotli-dev
  xvfb xauth openbox xdotool xinput x11-utils x11-xkb-utils xkb-data at-spi2-core dbus dbus-x11
  chromium fonts-noto-cjk libreoffice-writer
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

# From their committed lock files: first tools/node, a Node.js 22 and an npm 10 (the page
# toolchain needs Node.js 20.19 or later, Debian 12 has 18, and Debian's npm 9 leaves out
# native parts of the page toolchain), installed by whatever npm the system has; then, with
# those two, the page set's and the journey suite's dependencies.
here="$(cd "$(dirname "$0")/.." && pwd)"
installed() { [ -d "$1/node_modules" ] && [ ! "$1/package-lock.json" -nt "$1/node_modules/.package-lock.json" ]; }
if ! installed "$here/tools/node"; then
  (cd "$here/tools/node" && npm ci --no-audit --no-fund --loglevel=error)
fi
source "$here/scripts/node-path.sh"
if ! compgen -G "$here/tools/node/node_modules/node-linux-*/bin/node" >/dev/null; then
  echo "setup: tools/node has no Node.js for this machine ($(uname -m): linux x64 and arm64 only)" >&2
  exit 1
fi
# Debian's Node.js trusts the system's certificate authorities; this one, built elsewhere,
# would trust only its own list, and fail behind a proxy that the system's list admits.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi
for dir in "$here/ui" "$here/tests/journeys"; do
  installed "$dir" || (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
done
