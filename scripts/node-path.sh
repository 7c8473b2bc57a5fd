# Sourced: puts the Node.js that setup.sh takes from the npm registry (tools/node) first on
# PATH, so that the page build, the page tests and the journeys never run on an older system
# Node.js (Debian 12 has 18; the page toolchain needs 20.19 or later).
PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node/node_modules/.bin:$PATH"
export PATH
