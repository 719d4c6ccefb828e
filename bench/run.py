#!/usr/bin/env python3
"""Measures what a node costs, each figure beside its reference in the same run.

Usage: bench/run.py [path/to/membrix] [--runs N] [--seconds S] [--only ROW,...]

Build first (a Release build measures what a BBS runs):
    scripts/build.sh /tmp/b-rel -DCMAKE_BUILD_TYPE=Release
    bench/run.py /tmp/b-rel/membrix
`tick-poller` (bench/tick_poller.cpp, built beside membrix) is the native
reference: a process in poll() that wakes at every BIOS tick. Each row runs
--runs times (default 3) and prints medians, one line per figure, with the
target next to it. Rows: idle, nodes, memory, start, output, echo.

CPU shares come from /proc/PID/stat (user + system time), wake-ups from the
voluntary and involuntary context switches in /proc/PID/status, memory from
/proc/PID/smaps_rollup.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

MIB = 1 << 20
CLK_TCK = os.sysconf("SC_CLK_TCK")


# ---- /proc ----------------------------------------------------------------

def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def precise_cpu_seconds(pid):
    """schedstat's run time in ns: finer than clock ticks for a process that sleeps."""
    try:
        return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9
    except OSError:
        return cpu_seconds(pid)


def switches(pid):
    total = 0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
            total += int(line.split()[1])
    return total


def memory_kib(pid):
    values = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            values[parts[0][:-1]] = int(parts[1])
    return values.get("Pss", 0), values.get("Rss", 0)


# ---- the references -----------------------------------------------------------

class Poller:
    """The native tick-rate poller on a socket, like a door with a caller."""

    def __init__(self, binary, *mode):
        self.ours, theirs = socket.socketpair()
        self.start = time.perf_counter()
        self.proc = subprocess.Popen([binary, str(theirs.fileno()), *mode], pass_fds=(theirs.fileno(),))
        theirs.close()
        self.first_byte = None

    def wait_first_byte(self):
        self.ours.recv(1)
        self.first_byte = time.perf_counter() - self.start
        return self.first_byte

    def stop(self):
        self.ours.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def raw_copy(size):
    a, b = socket.socketpair()
    data = os.urandom(size)
    got = [0]

    def reader():
        while got[0] < size:
            chunk = b.recv(1 << 20)
            if not chunk:
                return
            got[0] += len(chunk)
    t = threading.Thread(target=reader)
    start = time.perf_counter()
    t.start()
    a.sendall(data)
    t.join()
    elapsed = time.perf_counter() - start
    a.close(); b.close()
    return size / elapsed


def raw_echo(keys, paced=False):
    """paced: keys come as in the door's row, with a pause after each echo;
    the machine's processors may doze off in it, and waking them is part of
    every echo, a native one's too."""
    a, b = socket.socketpair()

    def echo():
        while True:
            d = b.recv(64)
            if not d:
                return
            b.sendall(d)
    threading.Thread(target=echo, daemon=True).start()
    times = []
    for _ in range(keys):
        start = time.perf_counter()
        a.sendall(b"x")
        a.recv(64)
        times.append(time.perf_counter() - start)
        if paced:
            key_pause(a)
    a.close()
    return times


# ---- the door ---------------------------------------------------------------

def start_call(harness, scratch, demo=None):
    harness.write_config(scratch)
    if demo is not None:
        (Path(scratch) / "DEMO.ANS").write_bytes(demo)
    bbs = harness.bbs_files(Path(scratch) / "bbs")
    caller, door_end = socket.socketpair()
    start = time.perf_counter()
    door = harness.Door(scratch, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),), bbs_dir=bbs)
    door_end.close()
    return door, caller, start


def read_until(sock, marker, timeout=30):
    sock.settimeout(timeout)
    buf = b""
    while marker not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("the door hung up")
        buf += chunk
    return buf


def drain(sock, quiet=0.3):
    sock.settimeout(quiet)
    try:
        while sock.recv(65536):
            pass
    except socket.timeout:
        pass


def local_door(harness, scratch):
    harness.write_config(scratch)
    door = harness.Door(scratch)
    door.wait_screen("hANDLE: [")
    return door


def ansi_file(size):
    """Lines of coloured text with CR LF ends, no Ctrl-Z and no codes: sent byte for byte."""
    line = b"\x1b[0;1;34m" + bytes(0x41 + i % 26 for i in range(60)) + b"\x1b[0m\r\n"
    body = line * (size // len(line))
    return body + b"x" * (size - len(body) - 2) + b"\r\n"


# ---- rows -------------------------------------------------------------------

def row_idle(harness, poller_bin, seconds):
    """One local door, one door with a caller and one poller, watched at the same time."""
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        local = local_door(harness, a)
        remote, caller, _ = start_call(harness, b)
        read_until(caller, b"KVT:  ")
        drain(caller)
        poller = Poller(poller_bin)
        poller.wait_first_byte()
        time.sleep(1)
        c0 = {p: precise_cpu_seconds(p) for p in (local.proc.pid, remote.proc.pid, poller.proc.pid)}
        s0 = {p: switches(p) for p in c0}
        t0 = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        out = {}
        for name, pid in (("local", local.proc.pid), ("remote", remote.proc.pid), ("poller", poller.proc.pid)):
            out[name] = (100 * (precise_cpu_seconds(pid) - c0[pid]) / elapsed, (switches(pid) - s0[pid]) / elapsed)
        local.kill(); remote.kill(); caller.close(); poller.stop()
        return out


def row_nodes(harness, poller_bin, seconds, count=32):
    """count local doors and count pollers waiting at once: CPU in all, memory per node."""
    scratches = [tempfile.TemporaryDirectory() for _ in range(count)]
    doors = []
    try:
        for s in scratches:
            harness.write_config(s.name)
            doors.append(harness.Door(s.name))
        for d in doors:
            d.wait_screen("hANDLE: [", timeout=60)
        pollers = [Poller(poller_bin) for _ in range(count)]
        for p in pollers:
            p.wait_first_byte()
        time.sleep(1)
        door_pids = [d.proc.pid for d in doors]
        poller_pids = [p.proc.pid for p in pollers]
        c0 = {p: precise_cpu_seconds(p) for p in door_pids + poller_pids}
        t0 = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        door_cpu = 100 * sum(precise_cpu_seconds(p) - c0[p] for p in door_pids) / elapsed
        poller_cpu = 100 * sum(precise_cpu_seconds(p) - c0[p] for p in poller_pids) / elapsed
        door_mem = [memory_kib(p) for p in door_pids]
        poller_mem = [memory_kib(p) for p in poller_pids]
        for p in pollers:
            p.stop()
        return {
            "door_cpu": door_cpu, "poller_cpu": poller_cpu,
            "door_pss": statistics.mean(m[0] for m in door_mem) / 1024,
            "door_rss": statistics.mean(m[1] for m in door_mem) / 1024,
            "poller_pss": statistics.mean(m[0] for m in poller_mem) / 1024,
            "poller_rss": statistics.mean(m[1] for m in poller_mem) / 1024,
        }
    finally:
        for d in doors:
            d.kill()
        for s in scratches:
            s.cleanup()


def row_start(harness, poller_bin):
    """exec to the first byte on the caller's line, and the CPU spent until then."""
    with tempfile.TemporaryDirectory() as scratch:
        door, caller, start = start_call(harness, scratch)
        caller.settimeout(30)
        caller.recv(1)
        elapsed = time.perf_counter() - start
        cpu = precise_cpu_seconds(door.proc.pid)
        door.kill(); caller.close()
    poller = Poller(poller_bin)
    native = poller.wait_first_byte()
    poller.stop()
    return elapsed, cpu, native


def row_output(harness, size):
    demo = ansi_file(size)
    with tempfile.TemporaryDirectory() as scratch:
        door, caller, _ = start_call(harness, scratch, demo)
        lead = b"\x1b[2J\r\n"  # the door clears the screen before the display file
        caller.settimeout(30)
        received = bytearray()
        start = None
        while len(received) < len(lead) + len(demo):
            chunk = caller.recv(1 << 20)
            if not chunk:
                break
            if start is None:
                start = time.perf_counter()
            received += chunk
        elapsed = time.perf_counter() - start
        door.kill(); caller.close()
    at = received.find(lead)
    if bytes(received[at + len(lead):at + len(lead) + len(demo)]) != demo:
        raise RuntimeError("bytes lost, changed or reordered on the way to the caller")
    return len(demo) / elapsed


def timed_keys(sock, keys, key_for):
    """Key to echo of `keys` keys (key_for(i) is the i-th), a pause after each."""
    sock.settimeout(5)
    times = []
    for i in range(keys):
        start = time.perf_counter()
        sock.sendall(key_for(i))
        sock.recv(64)
        times.append(time.perf_counter() - start)
        key_pause(sock)
    return times


def poller_echo(poller_bin, keys):
    """The native poller echoing, paced as the door's keys are: a process of its
    own asleep in poll() between keys, woken by each one as the door is."""
    poller = Poller(poller_bin, "echo")
    poller.wait_first_byte()
    times = timed_keys(poller.ours, keys, lambda i: b"a")
    poller.stop()
    return times


def row_echo(harness, keys):
    with tempfile.TemporaryDirectory() as scratch:
        door, caller, _ = start_call(harness, scratch)
        read_until(caller, b"KVT:  ")
        drain(caller, 0.5)
        # Type and rub out: the field never fills.
        times = timed_keys(caller, keys, lambda i: b"a" if i % 2 == 0 else b"\x08")
        door.kill(); caller.close()
    return times


def key_pause(sock):
    # What is left of the echo, if it came in two sends, before the next key.
    drain(sock, 0.003)
    sock.settimeout(5)
    time.sleep(0.002)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


# ---- main -------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("membrix", nargs="?", default=str(Path(__file__).resolve().parents[1] / "build" / "membrix"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each idle measurement")
    parser.add_argument("--only", default="idle,nodes,start,output,echo")
    args = parser.parse_args()
    binary = os.path.abspath(args.membrix)
    os.environ["MEMBRIX_BIN"] = binary
    os.environ.setdefault("MEMBRIX_TOOLS", os.path.dirname(binary))
    poller_bin = str(Path(binary).parent / "tick-poller")
    import harness  # noqa: E402  (reads MEMBRIX_BIN)
    rows = set(args.only.split(","))
    med = statistics.median

    def line(text):
        print(text, flush=True)

    if "idle" in rows:
        runs = [row_idle(harness, poller_bin, args.seconds) for _ in range(args.runs)]
        ref = med(r["poller"][0] for r in runs)
        ref_wake = med(r["poller"][1] for r in runs)
        for name in ("local", "remote"):
            cpu, wake = med(r[name][0] for r in runs), med(r[name][1] for r in runs)
            line(f"idle {name:6}: {cpu:.3f} % of a core, {wake:.1f} wake-ups/s "
                 f"(poller {ref:.3f} %, {ref_wake:.1f}/s; target <= {1.3 * ref:.3f} % and <= 18.2/s)")
    if "nodes" in rows or "memory" in rows:
        runs = [row_nodes(harness, poller_bin, args.seconds) for _ in range(args.runs)]
        d, p = med(r["door_cpu"] for r in runs), med(r["poller_cpu"] for r in runs)
        line(f"32 nodes waiting: {d:.2f} % of a core in all (32 pollers {p:.2f} %; target <= {1.3 * p:.2f} %)")
        pss, rss = med(r["door_pss"] for r in runs), med(r["door_rss"] for r in runs)
        prss = med(r["poller_rss"] for r in runs)
        line(f"memory per node of 32: PSS {pss:.2f} MiB, RSS {rss:.2f} MiB "
             f"(poller RSS {prss:.2f} MiB; target PSS <= 1 MiB, RSS <= 4 MiB)")
    if "start" in rows:
        runs = [row_start(harness, poller_bin) for _ in range(max(args.runs, 5))]
        line(f"exec to first byte: {1e3 * med(r[0] for r in runs):.1f} ms, {1e3 * med(r[1] for r in runs):.1f} ms CPU "
             f"(native {1e3 * med(r[2] for r in runs):.1f} ms; target <= 60 ms)")
    if "output" in rows:
        size = 16 * MIB
        door = med(row_output(harness, size) for _ in range(args.runs))
        raw = med(raw_copy(size) for _ in range(args.runs))
        line(f"output, 16 MiB display file: {door / 1e6:.1f} MB/s, {1e9 / door:.1f} ns/byte "
             f"(raw loopback copy {raw / 1e9:.2f} GB/s; target >= 40 MB/s)")
    if "echo" in rows:
        door, raw, paced, native = [], [], [], []
        for _ in range(args.runs):
            door += row_echo(harness, 400)
            native += poller_echo(poller_bin, 400)
            raw += raw_echo(400)
            paced += raw_echo(400, paced=True)
        line(f"key to echo: median {1e6 * med(door):.0f} us, p99 {1e6 * percentile(door, 99):.0f} us "
             f"(raw loopback echo {1e6 * med(raw):.0f} us, p99 {1e6 * percentile(raw, 99):.0f} us; "
             f"paced like the door's keys {1e6 * med(paced):.0f} us, p99 {1e6 * percentile(paced, 99):.0f} us; "
             f"the native poller echoing, paced so {1e6 * med(native):.0f} us, p99 {1e6 * percentile(native, 99):.0f} us; "
             f"target median <= 30 us, p99 <= 100 us)")


if __name__ == "__main__":
    main()
