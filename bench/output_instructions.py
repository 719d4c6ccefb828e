#!/usr/bin/env python3
"""Instructions (and other counts) per byte of the output row's door, under valgrind.

Usage: bench/output_instructions.py path/to/membrix [--tool callgrind|cachegrind] [-- VALGRIND_OPTIONS...]

The door shows a 1 MiB and a 64 KiB display file to a caller on a socket pair,
each under valgrind; the difference of the two runs' counts, divided by the
difference of the sizes, is what one more byte costs, start-up and exit left
out. Counts of instructions do not move with the machine's load, as times do:
measure a change with this, then its time with run.py --only output.

    bench/output_instructions.py /tmp/b-rel/membrix
    bench/output_instructions.py /tmp/b-rel/membrix --tool cachegrind -- --branch-sim=yes --cache-sim=yes

Each run's profile stays in the output directory (--out, default a temporary
one that is kept) for callgrind_annotate or cg_annotate.
"""

import argparse
import os
import re
import socket
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

BIG, SMALL = 1 << 20, 1 << 16


def profile(harness, run, binary, tool, options, size, out_file):
    demo = run.ansi_file(size)
    with tempfile.TemporaryDirectory() as scratch:
        harness.write_config(scratch)
        (Path(scratch) / "DEMO.ANS").write_bytes(demo)
        bbs = harness.bbs_files(Path(scratch) / "bbs")
        caller, door_end = socket.socketpair()
        door = harness.Door(scratch, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),), bbs_dir=bbs,
                            command="valgrind",
                            args=["-q", f"--tool={tool}", f"--{tool}-out-file={out_file}", *options, binary])
        door_end.close()
        caller.settimeout(600)
        got = 0
        while got < size:
            chunk = caller.recv(1 << 20)
            if not chunk:
                raise RuntimeError("the door hung up before the display file was sent")
            got += len(chunk)
        time.sleep(0.5)  # the rest of the screen after the file
        caller.close()  # carrier lost: the door ends, and valgrind writes its counts
        door.wait(600)
    text = Path(out_file).read_text(errors="replace")
    events = re.search(r"^events: (.*)$", text, re.M).group(1).split()
    totals = re.search(r"^summary: (.*)$", text, re.M).group(1).split()
    return dict(zip(events, map(int, totals)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("membrix")
    parser.add_argument("--tool", default="callgrind", choices=("callgrind", "cachegrind"))
    parser.add_argument("--out", help="directory for the two profiles")
    argv = sys.argv[1:]
    options = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    binary = os.path.abspath(args.membrix)
    os.environ["MEMBRIX_BIN"] = binary
    os.environ.setdefault("MEMBRIX_TOOLS", os.path.dirname(binary))
    import harness  # noqa: E402  (reads MEMBRIX_BIN)
    import run  # noqa: E402
    out = Path(args.out or tempfile.mkdtemp(prefix="output-instructions-"))
    out.mkdir(parents=True, exist_ok=True)
    big = profile(harness, run, binary, args.tool, options, BIG, out / f"{args.tool}.1MiB")
    small = profile(harness, run, binary, args.tool, options, SMALL, out / f"{args.tool}.64KiB")
    per_byte = " ".join(f"{name} {(big[name] - small[name]) / (BIG - SMALL):.2f}" for name in big)
    print(f"per byte: {per_byte}  (profiles in {out})")


if __name__ == "__main__":
    main()
