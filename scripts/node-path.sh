# Sourced: puts the Node.js that setup.sh takes from the npm registry (tools/node) first on
# PATH, so that the page build, the page tests and the journeys never run on an older system
# Node.js (Debian 12 has 18; the page toolchain needs 20.19 or later). Named by its package's
# folder: Debian's npm links no command called node into node_modules/.bin.
for _node_bin in "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"/tools/node/node_modules/node-linux-*/bin; do
  [ -x "$_node_bin/node" ] && PATH="$_node_bin:$PATH"
done
unset _node_bin
export PATH
