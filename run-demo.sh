#!/usr/bin/env bash
# Sets up, builds and starts the door in local mode in this terminal, in a
# demo directory (./demo) with its MEMBRIX.CFG and a demo PC-Express directory
# whose door and configuration files (written with tools/pcefile) make the
# status bar show a real-looking call. Arguments go to the door (e.g. -? or -Q).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build" -- membrix membrix-run membrix-apps pcefile >/dev/null
demo="$top/demo"
bbs="$demo/bbs"
mkdir -p "$bbs/text"
if [ ! -f "$demo/MEMBRIX.CFG" ]; then
  printf '%s\r\n' "" "" "" "" "" "APPLY.TXT" "" "" "KOVALENT" "" "" > "$demo/MEMBRIX.CFG"
fi
pcefile="$top/build/pcefile"
# A fresh call every time: an hour left, a local log-on with ANSI.
"$pcefile" set "$bbs/PCEDOOR.DA0" UserName="Demo Caller" Location="Linux, Debian" \
  PhoneNumber="555-0100" SecurityLevel=20 Calls=42 Uploads=3 Downloads=17 MsgsPosted=5 \
  MsgsReceived=9 PageLength=24 TimeLeft=60 AnsiFlag=1 LocalFlag=1 ComPort=1 BaudRate=28800 \
  LockRate=57600 NodeNr=0 LastDate=12-21-26 LastTime=21:30 FirstDate=01-01-26 \
  BirthDate=04-01-80 Comment="demo account" >/dev/null
"$pcefile" set "$bbs/EXPRESS.CF0" BoardName="The Demo Board" SysopName="Sysop" \
  TextDir="bbs\\text\\" BoardLocation="Localhost" >/dev/null
cd "$demo"
export PCEXPRESS="$bbs"
exec "$top/build/membrix" "$@"
