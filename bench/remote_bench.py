#!/usr/bin/env python3
"""Benchmarks of a caller on the modem line, each next to a raw loopback socket
copy measured in the same run.

Usage: bench/remote_bench.py [path/to/membrix]

1. Throughput: a 1 MiB ANSI display file (the DEMO screen) shown to a caller on a
   socket pair; every byte must arrive in order. Target: at least 10 MB/s.
2. Echo latency: the time from a caller's key to its echo in the first form field,
   median of 300 keys. Target: median under 1 ms.
3. Idle CPU with a caller connected, for 10 s. Target: under 1 % of one core.
"""

import os
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
if len(sys.argv) > 1:
    os.environ["MEMBRIX_BIN"] = os.path.abspath(sys.argv[1])
    os.environ.setdefault("MEMBRIX_TOOLS", os.path.dirname(os.path.abspath(sys.argv[1])))
import harness  # noqa: E402

MIB = 1 << 20


def ansi_file(size):
    """Lines of coloured text with CR LF ends, no Ctrl-Z: shown byte for byte."""
    line = b"\x1b[0;1;34m" + b"".join(bytes([0x41 + i % 26]) for i in range(60)) + b"\x1b[0m\r\n"
    return line * (size // len(line)) + b"x" * (size % len(line) - 2) + b"\r\n"


def raw_copy(size):
    a, b = socket.socketpair()
    data = os.urandom(size)
    received = bytearray()

    def reader():
        while len(received) < size:
            received.extend(b.recv(65536))
    t = threading.Thread(target=reader)
    start = time.perf_counter()
    t.start()
    a.sendall(data)
    t.join()
    elapsed = time.perf_counter() - start
    a.close(); b.close()
    assert bytes(received) == data
    return size / elapsed


def raw_echo(keys):
    a, b = socket.socketpair()

    def echo():
        while True:
            d = b.recv(16)
            if not d:
                return
            b.sendall(d)
    threading.Thread(target=echo, daemon=True).start()
    times = []
    for i in range(keys):
        start = time.perf_counter()
        a.sendall(b"x")
        a.recv(16)
        times.append(time.perf_counter() - start)
    a.close()
    return statistics.median(times)


def start_call(scratch, demo=None):
    harness.write_config(scratch)
    if demo is not None:
        (Path(scratch) / "DEMO.ANS").write_bytes(demo)
    bbs = harness.bbs_files(Path(scratch) / "bbs")
    caller_end, door_end = socket.socketpair()
    door = harness.Door(scratch, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),), bbs_dir=bbs)
    return door, caller_end, door_end


def door_throughput(size):
    demo = ansi_file(size)
    with tempfile.TemporaryDirectory() as scratch:
        door, caller, keep = start_call(scratch, demo)
        received = bytearray()
        start = None
        # The demo screen follows "ESC[2J CR LF" and ends with the door's own CR LF.
        lead = b"\x1b[2J\r\n"
        while True:
            d = caller.recv(1 << 16)
            if not d:
                break
            if start is None:
                start = time.perf_counter()
            received += d
            if len(received) >= len(lead) + len(demo):
                break
        elapsed = time.perf_counter() - start
        door.kill(); caller.close(); keep.close()
        body = bytes(received[len(lead):len(lead) + len(demo)])
        assert body == demo, "bytes lost or reordered"
        return len(demo) / elapsed


def door_echo(keys):
    with tempfile.TemporaryDirectory() as scratch:
        door, caller, keep = start_call(scratch)
        buf = b""
        while b"KVT:  " not in buf:
            buf += caller.recv(65536)
        # Settle: the editor draws the field and waits.
        caller.settimeout(0.5)
        try:
            while caller.recv(65536):
                pass
        except socket.timeout:
            pass
        caller.settimeout(5)
        times = []
        for i in range(keys):
            ch = b"a" if i % 2 == 0 else b"\x08"   # type and rub out, so the field never fills
            start = time.perf_counter()
            caller.sendall(ch)
            got = caller.recv(64)
            times.append(time.perf_counter() - start)
            # Drain the rest of this echo (a backspace echoes as three sequences).
            caller.settimeout(0.002)
            try:
                while True:
                    more = caller.recv(64)
                    if not more:
                        break
            except (socket.timeout, BlockingIOError):
                pass
            caller.settimeout(5)
        door.kill(); caller.close(); keep.close()
        return statistics.median(times)


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def door_idle(seconds):
    with tempfile.TemporaryDirectory() as scratch:
        door, caller, keep = start_call(scratch)
        buf = b""
        while b"KVT:  " not in buf:
            buf += caller.recv(65536)
        time.sleep(1)
        c0, t0 = cpu_seconds(door.proc.pid), time.monotonic()
        time.sleep(seconds)
        used, elapsed = cpu_seconds(door.proc.pid) - c0, time.monotonic() - t0
        door.kill(); caller.close(); keep.close()
        return 100 * used / elapsed


if __name__ == "__main__":
    raw = raw_copy(MIB)
    door = door_throughput(MIB)
    print(f"1 MiB ANSI file to the caller: {door / 1e6:.1f} MB/s (raw loopback copy {raw / 1e6:.0f} MB/s; target >= 10 MB/s)")
    raw_latency = raw_echo(300)
    door_latency = door_echo(300)
    print(f"key to echo, median of 300: {door_latency * 1e3:.3f} ms (raw loopback echo {raw_latency * 1e3:.3f} ms; target < 1 ms)")
    print(f"idle with a caller connected: {door_idle(10):.2f} % of one core (target < 1 %)")
