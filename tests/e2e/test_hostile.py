"""Callers and neighbours who mean harm, or just get in the way: a caller who
floods the line and hangs up, another process holding the applications file,
a full disk, another user on the same machine."""

import errno
import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from harness import CONFIG_LINES, TOOLS, Caller, Door, SteppedClock, write_config
from test_application import ANSWERS
from test_remote import call, fill_remote_form  # noqa: F401 (call is a fixture)

RUN = str(Path(TOOLS) / "membrix-run")


def guest(directory, *options, env=None, **kwargs):
    """A guest on membrix-run, headless, its line a socket pair; the caller's end is door.caller."""
    caller_end, door_end = socket.socketpair()
    environment = {"VPC_CONSOLE": "none", **(env or {})}
    door = Door(directory, args=["--guest", "--line", f"fd:{door_end.fileno()}", *options], env=environment,
                command=RUN, pass_fds=(door_end.fileno(),), **kwargs)
    door_end.close()
    door.caller = Caller(caller_end)
    return door


def test_a_flood_then_a_hang_up_frees_the_node_at_once(tmp_path):
    # 60,000 Ctrl-A, keys the form's editor ignores, then the caller hangs up:
    # the bytes still waiting do not hold the node (each once cost a tick).
    write_config(tmp_path)
    door = guest(tmp_path)
    try:
        assert door.caller.wait_for("hANDLE: ")
        door.caller.send(b"\x01" * 60000)
        door.caller.hang_up()
        hung_up = time.monotonic()
        assert door.wait(timeout=30) == 99
        assert time.monotonic() - hung_up < 15
    finally:
        door.kill()
    assert "COM1 carrier lost" in door.log.read_text()


def test_the_door_ends_with_its_runner(tmp_path):
    # A BBS (or the OOM killer) that kills membrix-run outright leaves no
    # door running on as an orphan, holding the node.
    write_config(tmp_path)
    door = guest(tmp_path)
    child = None
    try:
        assert door.caller.wait_for("hANDLE: ")
        children = Path(f"/proc/{door.proc.pid}/task/{door.proc.pid}/children").read_text().split()
        assert len(children) == 1
        child = int(children[0])
        door.proc.kill()
        door.proc.wait(timeout=10)   # its output stays open while the door lives on
        deadline = time.monotonic() + 10
        while alive(child) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not alive(child), "the door runs on without its runner"
    finally:
        if child and alive(child):
            os.kill(child, signal.SIGKILL)
        door.kill()


def alive(pid):
    """Running, not a zombie waiting for its new parent to reap it."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


# --- another user on the same machine ------------------------------------------------------

def as_nobody(*command):
    """Runs a command as the user nobody: a real other uid, as a neighbour on the machine is."""
    if os.geteuid() != 0:
        pytest.skip("running a command as another user (nobody) needs root")
    subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command], check=True)


@pytest.fixture
def reachable_dir():
    """A door directory another user can reach (pytest's own are the owner's only)."""
    # In /tmp whatever TMPDIR says, as the suite's own root is (conftest.py).
    directory = Path(tempfile.mkdtemp(prefix="mbx", dir="/tmp"))
    directory.chmod(0o755)
    try:
        yield directory
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def test_a_work_directory_another_user_may_write_is_refused(reachable_dir):
    # Another user made the node's directory in a shared work directory, to
    # swap its door file during the call and raise the level the BBS gets back.
    tmp_path = reachable_dir
    write_config(tmp_path)
    work = tmp_path / "nodes"
    work.mkdir()
    work.chmod(0o777)
    as_nobody("mkdir", "-m", "0777", str(work / "node3"))
    (tmp_path / "DOOR32.SYS").write_bytes(b"0\r\n-1\r\n0\r\nBBS\r\n1\r\nJohn\r\nJD\r\n50\r\n45\r\n1\r\n3\r\n")
    door = Door(tmp_path, args=["DOOR32.SYS"], command=RUN)
    assert door.wait() == 2
    assert door.errors.decode().splitlines() == [
        f"membrix-run: the work directory nodes may be written by other users"]
    assert os.listdir(work / "node3") == []
    # The sysop mends it: the call goes ahead.
    work.chmod(0o755)
    (work / "node3").rmdir()
    door = Door(tmp_path, args=["DOOR32.SYS"], command=RUN)
    try:
        assert door.started()
        assert (work / "node3" / "PCEDOOR.DA0").exists()
    finally:
        door.kill()


# --- the applications file ---------------------------------------------------------------

@pytest.fixture
def small_disk():
    """A file system of 64 KiB, full but for what the test leaves free: a real full disk."""
    # In /tmp whatever TMPDIR says: short, for DOS names end at 79 characters.
    mount = Path(tempfile.mkdtemp(prefix="mbx", dir="/tmp"))
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", str(mount)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        mount.rmdir()
        pytest.skip(f"a small file system cannot be mounted here: {mounted.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=True)
        mount.rmdir()


def fill_up(disk):
    filler = os.open(disk / "filler", os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(filler, b"\0" * 4096)
    except OSError as error:
        assert error.errno == errno.ENOSPC
    finally:
        os.close(filler)


def applications_file_at(directory, path):
    write_config(directory, lines=CONFIG_LINES[:5] + [str(path)] + CONFIG_LINES[6:])


@pytest.mark.parametrize("full_at", ["start", "record"])
def test_a_full_disk_leaves_the_applications_file_as_it_was(call, tmp_path, small_disk, full_at):
    # The file's last page has room for nothing more (full at the start, where
    # the two separator lines go), or for the separators but not the record.
    earlier = b"x" * 4094 + b"\r\n" if full_at == "start" else b"an earlier record\r\n" * 160
    applications = small_disk / "APPLY.TXT"
    applications.write_bytes(earlier)
    fill_up(small_disk)
    applications_file_at(tmp_path, applications)
    door = call()
    if full_at == "record":
        assert door.caller.wait_for("hANDLE: ")
        fill_remote_form(door.caller, ANSWERS)
    assert door.wait() == 0     # a run-time error after the door's report
    assert door.caller.wait_for("I/O ERROR: Disk write error")
    assert applications.read_bytes() == earlier + (b" \r\n \r\n" if full_at == "record" else b"")
    assert re.search(rf"^membrix: run-time error 101 \(I/O ERROR: Disk write error\) at [0-9A-F]{{4}}:[0-9A-F]{{4}}: "
                     rf"{re.escape(str(applications))}: this call's lines are not appended: the disk is full$",
                     door.errors.decode(), re.M)


def test_a_failed_append_is_named_in_the_call_log(tmp_path, small_disk):
    applications = small_disk / "APPLY.TXT"
    applications.write_bytes(b"x" * 4094 + b"\r\n")
    fill_up(small_disk)
    applications_file_at(tmp_path, applications)
    log = tmp_path / "calls.log"
    door = guest(tmp_path, "--log", str(log))
    try:
        assert door.wait() == 0
    finally:
        door.kill()
    line = log.read_text()
    assert re.search(r'end="run-time error 101 \(I/O ERROR: Disk write error\) at [0-9A-F:]{9}: '
                     + re.escape(str(applications)) + r": this call's lines are not appended: the disk is full\"", line)


def test_a_door_sys_that_cannot_be_written_back_stays_whole(tmp_path, small_disk):
    # The BBS's DOOR.SYS lies on a full disk: the new one cannot be written
    # beside it, so the old one stays whole, and standard error and the call
    # log say so.
    from test_membrix_run import door_sys, run
    write_config(tmp_path)
    drop = small_disk / "DOOR.SYS"
    original = door_sys(port="COM0:")
    drop.write_bytes(original)
    fill_up(small_disk)
    log = tmp_path / "calls.log"
    door = run(tmp_path, "--log", log, drop)
    try:
        assert door.started()
        assert door.press("shift-pgup")    # the sysop raises the level: DOOR.SYS has something to get
        assert door.press("alt-h")
        assert door.wait() == 0
    finally:
        door.kill()
    assert drop.read_bytes() == original
    said = f"cannot write back {drop}: No space left on device; DOOR.SYS left as it was"
    assert f"membrix-run: {said}" in door.errors.decode()
    assert said in log.read_text()
    assert sorted(p.name for p in small_disk.iterdir()) == ["DOOR.SYS", "filler"]   # no new file left


def hold_the_append_lock(path):
    """What a node holds while it appends (an OFD write lock on the byte at 2^42
    of the file), taken by a process that never lets go: a node hung in its write."""
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, os.SEEK_SET, 1 << 42, 1, 0))
    return fd


@pytest.mark.parametrize("end", ["sigterm", "lock never let go"])
def test_a_lock_over_the_applications_file_is_not_waited_for_without_end(call, tmp_path, end):
    # The door's append waits for another node's, but gives way to SIGTERM,
    # and gives up after 30 seconds (of its clock, which the test steps) as DOS
    # fails a write another holds locked.
    applications = tmp_path / "APPLY.TXT"
    clock = SteppedClock(tmp_path)
    door = call(test_clock=clock)
    assert door.caller.wait_for("hANDLE: ")
    earlier = applications.read_bytes()
    holder = hold_the_append_lock(applications)
    try:
        fill_remote_form(door.caller, ANSWERS)
        time.sleep(1)   # the last Enter has reached the door: it waits in its append
        assert door.proc.poll() is None
        if end == "sigterm":
            door.proc.send_signal(signal.SIGTERM)
            signalled = time.monotonic()
            assert door.wait(timeout=30) == 1
            assert time.monotonic() - signalled < 5
        else:
            clock.step(25)
            time.sleep(0.3)
            assert door.proc.poll() is None, "it gave up before 30 seconds"
            clock.step(10)
            stepped = time.monotonic()
            assert door.wait(timeout=30) == 0     # the run-time error, after the door's report
            assert time.monotonic() - stepped < 5, "it waited on past 30 seconds"
            assert door.caller.wait_for("DOS ERROR: File access denied")
            assert re.search(r"^membrix: run-time error 5 \(DOS ERROR: File access denied\) at [0-9A-F:]{9}: APPLY.TXT: "
                             r"this call's lines are not appended: another process has held it locked for 30 seconds$",
                             door.errors.decode(), re.M)
    finally:
        os.close(holder)
    assert applications.read_bytes() == earlier
