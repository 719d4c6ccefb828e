"""The call log: one line per call on membrix-run's standard error (the BBS's
log) and, with --log FILE, in a file every node appends to."""

import re
import signal
import socket
import threading

import pytest

from harness import Caller
from test_application import ANSWERS
from test_membrix_run import door32, fill, run

LINE = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d) node=(\d+) user=\"([^\"]*)\" line=(\w+) exit=(\d+) "
                  r"end=\"([^\"]*)\" minutes=(\d+)")


@pytest.fixture
def door_dir(tmp_path):
    from harness import write_config
    write_config(tmp_path)
    return tmp_path


def start(door_dir, minutes=45, node=3):
    bbs_end, door_end = socket.socketpair()
    drop = door_dir / f"drop{node}" / "DOOR32.SYS"     # a BBS writes each node's drop file apart
    drop.parent.mkdir()
    drop.write_bytes(door32(2, door_end.fileno(), minutes=minutes, node=node))
    door = run(door_dir, "--log", door_dir / "calls.log", drop, pass_fds=(door_end.fileno(),))
    door_end.close()
    door.caller = Caller(bbs_end)
    return door


def finish(door):
    fill(door.caller, ANSWERS, enter=b"\r\x00")


def hang_up(door):
    door.caller.hang_up()


def sysop_hangs_up(door):
    assert door.press("alt-h")


def sigterm(door):
    door.proc.send_signal(signal.SIGTERM)


def wait_out_the_time(door):
    pass   # one minute at 60 virtual seconds a second


FATES = {
    "normal": (finish, 45, 0, "normal end"),
    "time-up": (wait_out_the_time, 1, 0, "time up"),
    "sysop": (sysop_hangs_up, 45, 0, "sysop's hang-up"),
    "carrier": (hang_up, 45, 99, "carrier lost"),
    "sigterm": (sigterm, 45, 1, "ended by SIGTERM"),
}


@pytest.mark.parametrize("fate", FATES)
def test_each_call_leaves_one_line_saying_how_it_ended(door_dir, fate):
    act, minutes, code, words = FATES[fate]
    door = start(door_dir, minutes=minutes)
    try:
        assert door.caller.wait_for("hANDLE: ")
        act(door)
        assert door.wait(timeout=60) == code
    finally:
        door.kill()
    said = door.errors.decode().splitlines()[-1]
    assert said.startswith("membrix-run: ")
    logged = (door_dir / "calls.log").read_text().splitlines()
    assert logged == [said[len("membrix-run: "):]]
    when, node, user, line, exit_code, end, used = LINE.fullmatch(logged[0]).groups()
    assert (node, user, line, int(exit_code), end) == ("3", "John Doe", "fd", code, words)
    assert int(used) <= 2


def test_sixteen_nodes_ending_at_once_leave_sixteen_whole_lines(door_dir):
    doors = [start(door_dir, node=n) for n in range(1, 17)]
    try:
        for door in doors:
            assert door.caller.wait_for("hANDLE: ", timeout=60)
        go = threading.Barrier(len(doors))

        def hang_up_with_the_others(door):
            go.wait()
            door.caller.hang_up()
        threads = [threading.Thread(target=hang_up_with_the_others, args=(door,)) for door in doors]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert [door.wait(timeout=60) for door in doors] == [99] * 16
    finally:
        for door in doors:
            door.kill()
    text = (door_dir / "calls.log").read_text()
    assert text.endswith("\n")
    lines = text.splitlines()
    assert len(lines) == 16
    matches = [LINE.fullmatch(line) for line in lines]
    assert all(matches), lines
    assert sorted(int(m.group(2)) for m in matches) == list(range(1, 17))
    assert {m.group(6) for m in matches} == {"carrier lost"}
