# Sourced: puts the Node.js and npm that setup.sh takes from the npm registry (tools/node)
# first on PATH, so that the page build, the page tests and the journeys never run on an older
# system Node.js (Debian 12 has 18; the page toolchain needs 20.19 or later). The Node.js is
# named by its package's folder: Debian's npm links no command called node into .bin.
_tools_node="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node/node_modules"
PATH="$_tools_node/.bin:$PATH"
for _node_bin in "$_tools_node"/node-linux-*/bin; do
  [ -x "$_node_bin/node" ] && PATH="$_node_bin:$PATH"
done
unset _tools_node _node_bin
export PATH
