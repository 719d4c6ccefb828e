#!/usr/bin/env python3
"""What a waiting door touches at each tick: cache lines and pages of code and data.

Usage: bench/tick_lines.py [path/to/membrix] [--ticks N] [--list]

Starts a door waiting for a key with no caller (local) and one with a caller
on a socket, both under valgrind's lackey, and counts for each the distinct
64-byte lines and 4 KiB pages its instructions and its loads and stores touch
between two time-slice waits (epoll_wait), after start-up. A waiting door
wakes with cold caches and translation buffers, so these counts, which do not
swing with the machine's load, tell what a tick costs beyond its instructions.
--list prints, for one tick of the door with a caller, every line touched
with the symbol it falls in (nearest symbol below it).
"""

import argparse
import bisect
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))


def count_ticks(stream, ticks, out, keep):
    """Reads a lackey log (trace-mem and trace-syscalls) and fills out[] with
    (code lines, data lines, code pages, data pages) per tick."""
    code, data = set(), set()
    waits = 0
    for line in stream:
        kind = line[:2]
        if kind in ("I ", " L", " S", " M"):
            address = int(line[3:].split(",", 1)[0], 16)
            (code if kind == "I " else data).add(address >> 6)
        elif "SYSCALL" in line and "sys_epoll_wait" in line:
            waits += 1
            if waits > 60:  # past start-up
                if waits == 80:
                    keep.extend(("I", a << 6) for a in sorted(code))
                    keep.extend(("D", a << 6) for a in sorted(data))
                out.append((len(code), len(data), len({a >> 6 for a in code}), len({a >> 6 for a in data})))
            code, data = set(), set()
            if len(out) >= ticks:
                break
    for _ in stream:  # let valgrind run on
        pass


def under_lackey(binary, scratch, name):
    wrapper = Path(scratch) / f"{name}.sh"
    log = Path(scratch) / f"{name}.fifo"
    os.mkfifo(log)
    wrapper.write_text(f"#!/bin/sh\nexec valgrind --tool=lackey --trace-mem=yes --trace-syscalls=yes "
                       f"--log-file={log} {binary} \"$@\"\n")
    wrapper.chmod(0o755)
    return str(wrapper), log


def symbols(binary):
    table = []
    for line in subprocess.run(["nm", "-nC", binary], capture_output=True, text=True).stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[0]:
            table.append((int(parts[0], 16), parts[2]))
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("membrix", nargs="?", default=str(Path(__file__).resolve().parents[1] / "build" / "membrix"))
    parser.add_argument("--ticks", type=int, default=60)
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    binary = os.path.abspath(args.membrix)
    os.environ["MEMBRIX_BIN"] = binary
    os.environ.setdefault("MEMBRIX_TOOLS", os.path.dirname(binary))
    import harness  # noqa: E402
    with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryDirectory() as a, \
            tempfile.TemporaryDirectory() as b:
        results, keep, readers = {}, [], []
        for name in ("local", "remote"):
            wrapper, log = under_lackey(binary, scratch, name)
            results[name] = []
            # The door opens its log when it starts: the reader must be there first.
            reader = threading.Thread(target=lambda l=log, r=results[name], k=(keep if name == "remote" else []):
                                      count_ticks(open(l, errors="replace"), args.ticks, r, k))
            reader.start()
            readers.append(reader)
        harness.write_config(a)
        local = harness.Door(a, command=str(Path(scratch) / "local.sh"))
        harness.write_config(b)
        bbs = harness.bbs_files(Path(b) / "bbs")
        caller, door_end = socket.socketpair()
        remote = harness.Door(b, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),), bbs_dir=bbs,
                              command=str(Path(scratch) / "remote.sh"))
        door_end.close()
        deadline = time.monotonic() + 300
        while any(len(results[n]) < args.ticks for n in results) and time.monotonic() < deadline:
            time.sleep(0.5)
        maps = Path(f"/proc/{remote.proc.pid}/maps").read_text()
        local.kill(); remote.kill(); caller.close()
        for r in readers:
            r.join(10)
    for name, ticks in results.items():
        ticks = ticks[5:]
        if not ticks:
            print(f"{name}: no ticks seen")
            continue
        med = [sorted(t[i] for t in ticks)[len(ticks) // 2] for i in range(4)]
        print(f"idle {name:6}: code {med[0]} lines in {med[2]} pages, data {med[1]} lines in {med[3]} pages "
              f"(median of {len(ticks)} ticks)")
    if args.list:
        table = symbols(binary)
        addresses = [t[0] for t in table]
        regions = []
        for line in maps.splitlines():
            fields = line.split()
            low, high = (int(x, 16) for x in fields[0].split("-"))
            regions.append((low, high, fields[5] if len(fields) > 5 else "[anon]"))
        base = min(low for low, _, path in regions if path == binary)
        for kind, address in keep:
            where = next((path for low, high, path in regions if low <= address < high), "?")
            label = os.path.basename(where)
            if where == binary or (where == "[anon]" and address - base < 0x1000000):
                offset = address - base
                i = bisect.bisect_right(addresses, offset) - 1
                if i >= 0:
                    label += f" {table[i][1][:100]}+{offset - table[i][0]:x}"
            print(kind, hex(address), label)


if __name__ == "__main__":
    main()
