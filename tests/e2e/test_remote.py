"""A caller on the modem line: the door driven through its COM port."""

import os
import random
import socket
import subprocess
import time

import pytest

from harness import Caller, Door, SteppedClock, bbs_files, door_field, tool, write_config
from test_application import ANSWERS, check_record, file_lines

# (column, row) of each answer field on the caller's screen.
FIELDS = [(10, 12), (51, 12), (11, 13), (50, 13), (68, 13), (29, 14), (37, 15), (24, 16), (18, 17),
          (29, 17), (30, 18), (7, 20), (33, 20), (60, 20), (7, 21), (33, 21), (60, 21)]


@pytest.fixture
def call(tmp_path):
    """Starts a remote call on COM1 wired to a socket pair; yields a function that makes it."""
    write_config(tmp_path)
    doors = []

    def start(driver=0, clock=None, args=(), wiring="", test_clock=None, **door_fields):
        bbs = bbs_files(tmp_path / "bbs", driver=driver, **door_fields)
        bbs_end, door_end = socket.socketpair()
        door = Door(tmp_path, args=args, clock=clock, com1=f"fd:{door_end.fileno()}{wiring}",
                    pass_fds=(door_end.fileno(),), bbs_dir=bbs, test_clock=test_clock)
        # The test keeps the door's end open too, as the BBS that handed it over would.
        door.line = door_end
        door.caller = Caller(bbs_end)
        doors.append(door)
        return door

    yield start
    for door in doors:
        door.kill()
        door.line.close()


def fill_remote_form(caller, answers, last_enter=True):
    for i, answer in enumerate(answers):
        caller.type(answer)
        if last_enter or i < len(answers) - 1:
            caller.send("\r")


def check_answers_in_boxes(caller, answers):
    lines = caller.lines()
    for (column, row), answer in zip(FIELDS, answers):
        assert lines[row - 1][column - 1:column - 1 + len(answer)] == answer, f"field at {column},{row}"


@pytest.mark.parametrize("driver", [0, 3], ids=["uart", "fossil"])
def test_remote_application(call, tmp_path, driver):
    door = call(driver=driver)
    caller = door.caller
    assert caller.wait_for("hANDLE: ")
    fill_remote_form(caller, ANSWERS, last_enter=False)
    caller.wait_quiet()
    check_answers_in_boxes(caller, ANSWERS[:16])
    caller.send("\r")
    assert door.wait() == 0
    check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
    assert caller.wait_for("KVT bRiNGS yOU tHiS eXCELLENT aPPLY dOOR!!..")
    # A normal end leaves the line up for the BBS: the caller is still connected.
    time.sleep(0.2)
    assert not caller.closed
    door.line.sendall(b"back at the BBS")
    assert caller.wait_for("back at the BBS")


def test_caller_hanging_up_mid_form(call, tmp_path):
    # The clock runs at its own pace: nothing the door writes finds the drop
    # for it; the key wait's carrier test must.
    door = call()
    door_file = tmp_path / "bbs" / "PCEDOOR.DA0"
    written = door_file.stat().st_mtime_ns
    assert door.caller.wait_for("hANDLE: ")
    door.caller.type("Quill\rJohn")
    door.caller.wait_quiet()
    door.caller.hang_up()
    assert door.wait(timeout=10) == 99
    assert "COM1 carrier lost" in door.log.read_text()
    assert b"No carrier..., Exiting with error level 99." in door.output
    assert file_lines(tmp_path / "APPLY.TXT") == [" ", " "]
    assert door_file.stat().st_mtime_ns > written   # the door file was written back


def test_caller_who_stops_reading_is_a_hang_up(tmp_path):
    # The caller's terminal freezes after the form; the idle call's time-out
    # screen then fills the line (small socket buffers) and stays unread.
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    tool("set", bbs / "EXPRESS.CF0", "TextDir=bbs\\text\\")   # DOS names end at 79 characters
    (bbs / "text" / "TIMEOUT.ASC").write_bytes(b"You fell asleep. " * 12000)
    caller_end, door_end = socket.socketpair()
    door_end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    caller_end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    written = (bbs / "PCEDOOR.DA0").stat().st_mtime_ns
    clock = SteppedClock(tmp_path)
    door = Door(tmp_path, clock="2026-12-22T12:00:00", com1=f"fd:{door_end.fileno()},stall=2",
                pass_fds=(door_end.fileno(),), bbs_dir=bbs, test_clock=clock)
    try:
        caller = Caller(caller_end)
        assert caller.wait_for("hANDLE: ")
        caller.wait_quiet()
        caller.stop_reading()
        # The time-out screen after three minutes without a key, then 2 s without progress.
        clock.step(185)
        assert clock.run(lambda: door.proc.poll() is not None, limit=20) is not None
        assert door.wait(timeout=20) == 99
    finally:
        door.kill()
        door_end.close()
    log = door.log.read_text()
    assert "COM1 output stalled" in log and "COM1 carrier lost" in log
    assert (bbs / "PCEDOOR.DA0").stat().st_mtime_ns > written   # the door file was written back
    assert int(door_field(bbs, "TimeLeft")) < 30


@pytest.mark.parametrize("minutes, message, seconds", [
    (30, "ZORBEX: Inactivity occured at ", 185),
    (1, "Your time limit has expired, please call back tomorrow.", 60),
])
def test_time_out_and_time_limit_hang_up(call, tmp_path, minutes, message, seconds):
    clock = SteppedClock(tmp_path)
    door = call(clock="2026-12-22T12:00:00", TimeLeft=minutes, test_clock=clock)
    assert door.caller.wait_for("hANDLE: ")
    door.caller.wait_quiet()
    clock.step(seconds)
    assert door.caller.wait_for(message)
    assert door.wait() == 0
    assert door.caller.wait_closed(), "the door must drop the caller's line"


def test_port_that_cannot_be_opened(tmp_path):
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    door = Door(tmp_path, bbs_dir=bbs)          # COM1 wired to nothing: no UART answers
    code = door.wait()
    out = door.output.decode("cp437")
    assert "Failed to open port...\a" in out
    assert f"Error code: {code}" in out and code == 8906 % 256


def test_port_without_carrier(tmp_path):
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    gone, door_end = socket.socketpair()
    gone.close()
    door = Door(tmp_path, bbs_dir=bbs, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),))
    assert door.wait() == 99
    out = door.output.decode("cp437")
    assert "No carrier...\a" in out and "Error code: 99" in out
    assert not (tmp_path / "APPLY.TXT").exists()
    door_end.close()


def test_serial_line_on_a_pseudo_terminal(tmp_path):
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    master, slave = os.openpty()
    door = Door(tmp_path, bbs_dir=bbs, com1=f"tty:{os.ttyname(slave)}")
    caller = Caller(master)   # the slave stays open here too: closed before the door opens it, the master reads EIO
    try:
        assert caller.wait_for("hANDLE: ")
        fill_remote_form(caller, ANSWERS)
        assert door.wait() == 0
        check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
    finally:
        door.kill()
        os.close(slave)
        os.close(master)


def test_stock_telnet_client(tmp_path):
    """A real telnet client in character mode, through the BBS's accepted socket."""
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    master, slave = os.openpty()
    client = subprocess.Popen(["telnet", "127.0.0.1", str(port)], stdin=slave, stdout=slave, stderr=slave,
                              start_new_session=True)
    os.close(slave)
    accepted, _ = listener.accept()
    listener.close()
    door = Door(tmp_path, bbs_dir=bbs, com1=f"fd:{accepted.fileno()},telnet", pass_fds=(accepted.fileno(),))
    caller = Caller(master)
    try:
        assert caller.wait_for("hANDLE: ")
        caller.wait_quiet(quiet=0.5)
        answers = ["Bob", "Real Name"] + [""] * 14 + ["end"]
        fill_remote_form(caller, answers[:16])
        caller.type(answers[16])
        caller.wait_quiet(quiet=0.5)
        check_answers_in_boxes(caller, answers)   # no doubled echo from the client
        caller.send("\r")
        assert door.wait() == 0
        lines = file_lines(tmp_path / "APPLY.TXT")
        assert "hANDLE   : Bob" in lines and "KVT  : end" in lines
    finally:
        door.kill()
        client.kill()
        accepted.close()
        os.close(master)


def display_file(size, seed=7):
    """Lines of every byte but the line-end ones, Ctrl-Z (the end) and BEL (a
    quarter second of tones on the local speaker), with colour sequences and
    empty lines, each ended with CR LF: the caller gets the file as it is."""
    rnd = random.Random(seed)
    plain = [b for b in range(256) if b not in (7, 10, 13, 26)]
    out = bytearray()
    while len(out) < size:
        if rnd.random() < 0.3:
            out += b"\x1b[0;1;3%dm" % rnd.randrange(8)
        out += bytes(rnd.choice(plain) for _ in range(rnd.randrange(0, 90)))
        out += b"\r\n"
    return bytes(out)


def display_call(tmp_path, body):
    """A call whose opening screen is `body`, on small socket buffers, so that
    the door keeps waiting for the line to take more."""
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    (tmp_path / "DEMO.ANS").write_bytes(body)
    caller_end, door_end = socket.socketpair()
    door_end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    caller_end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    door = Door(tmp_path, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),), bbs_dir=bbs)
    door_end.close()
    return door, caller_end


def receive_display(caller, body, limit, slow_until=0):
    """What the caller gets of the display file, up to `limit` bytes of it;
    slow at first (small reads with pauses), then as fast as it comes."""
    lead = b"\x1b[2J\r\n"  # the door clears the screen before the opening screen
    caller.settimeout(30)
    got = bytearray()
    while True:
        at = got.find(lead)
        if at >= 0 and len(got) - at - len(lead) >= limit:
            return bytes(got[at + len(lead):at + len(lead) + limit])
        slow = at < 0 or len(got) - at < slow_until
        chunk = caller.recv(256 if slow else 65536)
        if not chunk:
            return bytes(got[at + len(lead):]) if at >= 0 else b""
        got += chunk
        if slow:
            time.sleep(0.001)


def test_display_file_reaches_a_slow_caller_byte_for_byte(tmp_path):
    body = display_file(400_000)
    door, caller = display_call(tmp_path, body)
    try:
        assert receive_display(caller, body, len(body), slow_until=60_000) == body
        assert door.wait_screen("hANDLE: [")  # and the door goes on to the form
    finally:
        door.kill()
        caller.close()


def test_caller_hanging_up_mid_display_file(tmp_path):
    body = display_file(400_000, seed=11)
    door, caller = display_call(tmp_path, body)
    try:
        got = receive_display(caller, body, 100_000, slow_until=20_000)
        assert got == body[:100_000]
        caller.close()
        assert door.wait(timeout=20) == 99
    finally:
        door.kill()
    assert b"No carrier..., Exiting with error level 99." in door.output
    assert "COM1 carrier lost" in door.log.read_text()
