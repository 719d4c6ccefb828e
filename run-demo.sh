#!/usr/bin/env bash
# Sets up, builds and starts the door in local mode in this terminal, in a
# demo directory (./demo) with its MEMBRIX.CFG and a demo BBS directory.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
demo="$top/demo"
mkdir -p "$demo/bbs"
if [ ! -f "$demo/MEMBRIX.CFG" ]; then
  printf '%s\r\n' "" "" "" "" "" "APPLY.TXT" "" "" "KOVALENT" "" "" > "$demo/MEMBRIX.CFG"
fi
cd "$demo"
export PCEXPRESS="$demo/bbs"
exec "$top/build/membrix" "$@"
