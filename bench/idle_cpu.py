#!/usr/bin/env python3
"""Measures the CPU time the door uses while it waits for a key for 10 seconds.

Usage: bench/idle_cpu.py [path/to/membrix] [seconds]
Starts the door in local mode in a scratch directory, waits until it sits in
the first field's key wait, then reads its user+system time from /proc over the
measured interval. Target: under 1 % of one core.
"""

import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
if len(sys.argv) > 1:
    os.environ["MEMBRIX_BIN"] = os.path.abspath(sys.argv[1])
import harness  # noqa: E402

seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


with tempfile.TemporaryDirectory() as scratch:
    harness.write_config(scratch)
    door = harness.Door(scratch)
    door.wait_screen("hANDLE: [")
    time.sleep(1.0)
    start_cpu, start = cpu_seconds(door.proc.pid), time.monotonic()
    time.sleep(seconds)
    used, elapsed = cpu_seconds(door.proc.pid) - start_cpu, time.monotonic() - start
    door.kill()
    share = 100.0 * used / elapsed
    print(f"idle key wait: {used * 1000:.0f} ms CPU in {elapsed:.1f} s = {share:.2f} % of one core (target < 1 %)")
