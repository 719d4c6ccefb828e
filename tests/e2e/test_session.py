"""The door session as the BBS and its sysop see it: the command line, the
BBS's session files read and written back, the key wait's watch over idle
callers and the time limit, macros in what the door shows."""

import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from harness import TOOLS, Door, SteppedClock, tool, write_config, CONFIG_LINES

EMPTY_ANSWERS = [""] * 17


def pcefile(*args):
    return tool(*args)


@pytest.fixture
def scratch(tmp_path):
    write_config(tmp_path)
    (tmp_path / "bbs").mkdir()
    return tmp_path


def door_file(scratch, node=0, **fields):
    """A door file for a local caller with ANSI and 30 minutes left, plus `fields`."""
    path = scratch / "bbs" / f"PCEDOOR.DA{node}"
    values = {"UserName": "John Doe", "TimeLeft": 30, "AnsiFlag": 1, "LocalFlag": 1,
              "ComPort": 1, "PageLength": 24, "Conference": 2}
    values.update(fields)
    pcefile("set", path, *[f"{k}={v}" for k, v in values.items()])
    return path


def config_file(scratch, node=0, **fields):
    path = scratch / "bbs" / f"EXPRESS.CF{node}"
    # Relative to the door's directory: DOS file names end at 79 characters.
    values = {"BoardName": "Test BBS", "SysopName": "Sam", "TextDir": "bbs\\text\\"}
    values.update(fields)
    pcefile("set", path, *[f"{k}={v}" for k, v in values.items()])
    return path


def finish(door, answers=EMPTY_ANSWERS):
    for answer in answers:
        assert door.type(answer)
        assert door.press("enter")
    return door.wait()


def screen_text(door):
    return "\n".join(door.screen())


# --- the command line --------------------------------------------------------

HELP = ("\r\n Valid command line switches for all doors written with ZORBEX Version 2.67\r\n\r\n"
        " -A  Force no ANSI color switch\r\n"
        " -C  Force no carrier checking switch\r\n"
        " -D  Force no direct screen writes switch\r\n"
        " -L  Force local mode switch\r\n"
        " -I  Force internal ansi emulation switch\r\n"
        " -N  Node number switch\r\n"
        " -T  Time limit override switch\r\n"
        " -Q  Local quiet mode switch\r\n"
        " -?  This help screen switch\r\n\r\n")


def error_report(line):
    return ("\r\nZORBEX 2.67: Abnormal termination.\r\n" + line +
            "\r\n\r\nUse /? or -? for help with command line switches...\r\n\r\n")


@pytest.mark.parametrize("args, code, expected", [
    (["-?"], 0, HELP),
    (["-L", "/?"], 0, HELP),
    (["-?", "-L"], 0, HELP),
    (["X"], 1, error_report("ERROR #1 Unknown or incorrect argument on command line.")),
    (["-L", "Local"], 1, error_report("ERROR #1 Unknown or incorrect argument on command line.")),
    (["-N12"], 2, error_report('ERROR #2 Invalid or missing value in -N:x. "x" should be 0..9')),
    (["-N:3"], 2, error_report('ERROR #2 Invalid or missing value in -N:x. "x" should be 0..9')),
])
def test_switch_table_texts_and_codes(scratch, args, code, expected):
    door_file(scratch)
    before = (scratch / "bbs" / "PCEDOOR.DA0").read_bytes()
    door = Door(scratch, args=args)
    assert door.wait() == code
    out = door.output.decode("cp437")
    assert out.startswith(expected)
    if args[0] == "-?" or "/?" in args:
        about = out[len(expected):]
        assert about.endswith("\r\n") and len(about) == 81
        assert about.startswith(" " + "\u2500" * 25 + "[") and about.rstrip("\r\n").endswith("]" + "\u2500" * 24)
    else:
        assert out == expected
    # Nothing was read, so nothing was written back.
    assert (scratch / "bbs" / "PCEDOOR.DA0").read_bytes() == before


def test_node_switch_chooses_the_files(scratch):
    door_file(scratch, node=0, TimeLeft=50)
    door_file(scratch, node=3, TimeLeft=40)
    config_file(scratch, node=3)
    for path in (scratch / "bbs").iterdir():
        path.touch()
    door = Door(scratch, args=["-n3"], clock="2026-12-22T10:00:00")
    assert finish(door) == 0
    assert pcefile("get", scratch / "bbs" / "PCEDOOR.DA3", "TimeLeft").strip() == "40"
    assert pcefile("get", scratch / "bbs" / "PCEDOOR.DA0", "TimeLeft").strip() == "50"


def test_local_switch_overrides_a_remote_door_file(scratch):
    door_file(scratch, LocalFlag=0)
    config_file(scratch)
    # Without -L the door would take over COM1, which nothing is wired to.
    door = Door(scratch)
    assert door.wait() == 202
    assert door.output.decode("cp437") == "\r\nFailed to open port...\a\r\nError code: 202\r\n"
    door = Door(scratch, args=["-L"])
    assert finish(door) == 0


# --- the door file written back -----------------------------------------------

def test_normal_end_after_seven_minutes_rewrites_time_left(scratch):
    path = door_file(scratch)
    config_file(scratch)
    # Bytes the door does not know must come back as they were.
    pcefile("set", path, "Comment=keep me", "SecurityLevel=42", "DownloadBytesWeek=-5")
    before = path.read_bytes()
    clock = SteppedClock(scratch)
    door = Door(scratch, clock="2026-12-22T10:00:00", test_clock=clock)
    assert door.wait_screen("hANDLE: [")
    # The seventeen answers spread over seven minutes and a quarter: no wait
    # lasts the 120 seconds of the inactivity warning.
    for _ in range(17):
        clock.step(435 / 17)
        assert door.press("enter")
    assert door.wait() == 0
    after = path.read_bytes()
    assert pcefile("get", path, "TimeLeft").strip() == "23"
    assert after[:1317] == before[:1317] and after[1319:] == before[1319:]
    assert len(after) == 1704


def test_time_limit_switch_keeps_the_value_read(scratch):
    path = door_file(scratch)
    config_file(scratch)
    door = Door(scratch, args=["-T"], clock="2026-12-22T10:00:00x300")
    assert door.wait_screen("hANDLE: [")
    time.sleep(0.3)   # one and a half virtual minutes
    assert finish(door) == 0
    assert pcefile("get", path, "TimeLeft").strip() == "30"


def test_without_a_door_file_nothing_is_created(scratch):
    door = Door(scratch)
    assert finish(door) == 0
    assert list((scratch / "bbs").iterdir()) == []


def test_door_file_held_by_the_bbs_is_missing_and_not_written(scratch):
    path = door_file(scratch, LocalFlag=0)
    config_file(scratch)
    before = path.read_bytes()
    holder = subprocess.Popen([str(Path(TOOLS) / "pcefile"), "hold", str(path), "0x20"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"held\n"
        # Remote by its door file, but a door file it cannot read makes the door local.
        door = Door(scratch, clock="2026-12-22T10:00:00x600")
        assert finish(door) == 0
    finally:
        holder.stdin.close()
        holder.wait()
    assert path.read_bytes() == before


@pytest.mark.parametrize("length", [67, 68])
def test_a_bbs_directory_too_long_for_dos_is_named_in_the_bbs_log(length):
    """PCEDOOR.DA0 is looked for under a DOS name of 79 characters at most: in
    a directory of 68 characters or more the door never finds its files."""
    base = Path(tempfile.mkdtemp(prefix="mbx", dir="/tmp"))   # short: the length is the test's own
    try:
        write_config(base)
        bbs = base / ("b" * (length - len(str(base)) - 1))
        bbs.mkdir()
        assert len(str(bbs)) == length
        pcefile("set", bbs / "PCEDOOR.DA0", "UserName=Long Path", "TimeLeft=30", "AnsiFlag=1", "LocalFlag=1")
        written = (bbs / "PCEDOOR.DA0").stat().st_mtime_ns
        time.sleep(0.01)
        door = Door(base, bbs_dir=bbs)
        assert finish(door) == 0
        read = (bbs / "PCEDOOR.DA0").stat().st_mtime_ns != written     # written back: it was read
        errors = door.errors.decode().splitlines()
        if length == 67:
            assert read and errors == []
        else:
            assert not read
            assert errors == [f"membrix: PCEXPRESS={bbs} is longer than DOS lets the door use (68 characters with "
                              "the backslash after it): PCEDOOR.DA<n> and EXPRESS.CF<n> there are not read and the "
                              "door runs as a local call"]
    finally:
        shutil.rmtree(base, ignore_errors=True)


# --- the key wait ---------------------------------------------------------------

def test_idle_caller_is_warned_then_dropped(scratch):
    door_file(scratch)
    config_file(scratch)
    (scratch / "bbs" / "text").mkdir()
    (scratch / "bbs" / "text" / "TIMEOUT.ASC").write_bytes(b"You fell asleep.\r\n")
    clock = SteppedClock(scratch)
    door = Door(scratch, clock="2026-12-22T10:00:00", test_clock=clock)
    assert door.wait_screen("hANDLE: [")
    door.wait_for_key_wait()
    clock.step(125)
    assert door.wait_screen("Warning: Inactivity timeout in 60 sec.")
    assert door.proc.poll() is None
    clock.step(60)
    assert door.wait(timeout=10) == 0
    text = screen_text(door)
    assert "You fell asleep." in text
    assert text.index("Warning: Inactivity timeout in 60 sec.") < text.index("You fell asleep.")
    assert re.search(r"ZORBEX: Inactivity occured at 10:03:\d\d on Tuesday December 22, 2026\.", text)


def test_a_key_after_the_warning_restarts_the_wait(scratch):
    door_file(scratch)
    config_file(scratch)
    clock = SteppedClock(scratch)
    door = Door(scratch, clock="2026-12-22T10:00:00", test_clock=clock)
    assert door.wait_screen("hANDLE: [")
    door.wait_for_key_wait()
    clock.step(125)
    assert door.wait_screen("Warning: Inactivity timeout in 60 sec.")
    assert door.press("q")
    # 180 seconds after the first wait began have long passed; the new wait
    # goes on for its own 180 seconds from the key.
    for step in (80, 90):
        clock.step(step)
        time.sleep(0.3)
        assert door.proc.poll() is None, f"ended {clock.stepped - 125:.0f} s after the key"
    clock.step(20)
    assert door.wait(timeout=15) == 0


def test_two_minute_warning_once_then_the_time_limit(scratch):
    path = door_file(scratch, TimeLeft=3)
    config_file(scratch)
    # The warning shows while the minute count is 2: from 10:01 to 10:02.
    clock = SteppedClock(scratch)
    door = Door(scratch, clock="2026-12-22T10:00:30", test_clock=clock)
    assert door.wait_screen("hANDLE: [")
    clock.step(40)
    assert door.wait_screen("Warning: Less then 2 minutes remaining for this call.")
    # Keys start new waits; none of them warns again, and none lasts long
    # enough for the inactivity warning.
    for _ in range(3):
        clock.step(10)
        assert door.press("x")
    clock.step(90)
    assert door.wait(timeout=20) == 0
    assert "Your time limit has expired, please call back tomorrow." in screen_text(door)
    assert pcefile("get", path, "TimeLeft").strip() == "0"
    # Each warning rings the bell twice; a bell is a falling pair of tones.
    assert door.log.read_text().count("speaker: tone 400 Hz") == 2


# --- macros in what the door shows ------------------------------------------------

def test_macros_from_every_source(tmp_path):
    group = "@USERNAME@/@BOARDNAME@/@CONFNAME@/@TODAYCALLS@/@TIMELEFT@/@BAUD@"
    write_config(tmp_path, lines=CONFIG_LINES[:8] + [group] + CONFIG_LINES[9:])
    (tmp_path / "bbs").mkdir()
    door_file(tmp_path, Conference=2)
    config_file(tmp_path)
    pcefile("set", tmp_path / "bbs" / "CONFER.CFG", "1", "ConferName=Main")
    pcefile("set", tmp_path / "bbs" / "CONFER.CFG", "2", "ConferName=Games")
    pcefile("set", tmp_path / "bbs" / "BBS.DAT", "CallsToday=17", "TotalCalls=12345")
    door = Door(tmp_path)
    assert door.wait_screen("the apply for John Doe/Test BBS/Games/17/30/Local")
    assert finish(door) == 0
    # The applications file keeps the group name as written.
    assert group.encode() in (tmp_path / "APPLY.TXT").read_bytes()


# --- the port start-up -------------------------------------------------------------

def remote_door(scratch, com, wiring="", env=None, clock=None, args=(), **door_fields):
    """A remote call on COM<com> wired to a socket pair; the door and the caller's end."""
    from harness import Caller, bbs_files
    bbs = bbs_files(scratch / "bbs", ComPort=com, **door_fields)
    caller_end, door_end = socket.socketpair()
    environment = {f"VPC_COM{com}": f"fd:{door_end.fileno()}{wiring}", **(env or {})}
    door = Door(scratch, args=args, clock=clock, env=environment, pass_fds=(door_end.fileno(),), bbs_dir=bbs)
    door_end.close()
    return door, Caller(caller_end)


@pytest.mark.parametrize("irq, base, opens", [
    (5, 0x2E8, True),     # the BBS's resources reach the UART driver before the open
    (0, 0x2E8, False),    # IRQ 0: the driver's default base 3F8, where no UART answers
    (5, 0, False),        # base 0: the defaults too
    (1, 0x2E8, False),    # IRQ 1 is no serial line: the defaults stay
])
def test_uart_resources_from_the_bbs_configuration(scratch, irq, base, opens):
    pcefile("set", scratch / "bbs" / "EXPRESS.CF0", f"PortIrq={irq}", f"PortBase={base}")
    door, caller = remote_door(scratch, 1, wiring=",base=2E8,irq=5")
    if opens:
        assert caller.wait_for("hANDLE: ")
        # The caller's keys arrive through IRQ 5, on the vector the door hooked for it.
        caller.type("Quill\r")
        assert caller.wait_for("Quill")
        door.kill()
    else:
        assert door.wait() == 8906 % 256
        assert "Failed to open port..." in door.output.decode("cp437")


def test_fossil_driver_on_com2(scratch):
    door, caller = remote_door(scratch, 2, CommDriver=3)
    assert caller.wait_for("hANDLE: ")
    caller.type("Quill\r")
    assert caller.wait_for("Quill")
    door.kill()


def test_carrier_switch_keeps_checking_off_on_a_remote_call(scratch):
    # The caller is gone before the door starts: without -C the door stops at once.
    door, caller = remote_door(scratch, 1)
    caller.hang_up()
    assert door.wait() == 99
    door, caller = remote_door(scratch, 1, args=["-C"], clock="2026-12-22T10:00:00x60")
    caller.hang_up()
    # With -C it goes on, sending into the dead line, until the idle caller times out.
    assert door.wait(timeout=30) == 0
    assert "No carrier" not in door.output.decode("cp437")


# --- display files ---------------------------------------------------------------

@pytest.mark.parametrize("args, shown, hidden", [
    ((), b"the ANSI demo", b"the plain demo"),
    (("-A",), b"the plain demo", b"the ANSI demo"),
])
def test_demo_screen_ansi_or_plain(scratch, args, shown, hidden):
    (scratch / "DEMO.ANS").write_bytes(b"the ANSI demo\r\n")
    (scratch / "DEMO.ASC").write_bytes(b"the plain demo\r\n")
    door, caller = remote_door(scratch, 1, args=args, AnsiFlag=1)
    assert caller.wait_for("hANDLE: ")
    assert shown in bytes(caller.raw) and hidden not in bytes(caller.raw)
    door.kill()


def test_more_prompt_in_a_file_the_sysop_types(scratch):
    door_file(scratch, PageLength=4)
    config_file(scratch)
    (scratch / "SHOW.TXT").write_bytes(b"".join(b"line %d\r\n" % n for n in range(1, 9)))
    door = Door(scratch)
    assert door.wait_screen("hANDLE: [")
    assert door.press("alt-t")
    assert door.type("SHOW.TXT")
    assert door.press("enter")
    # A prompt after every PageLength - 1 = 3 lines.
    assert door.wait_screen("More [Y/n] >")
    text = screen_text(door)
    assert "line 3" in text and "line 4" not in text
    assert door.press("y")
    assert door.wait_screen("line 6")
    assert "line 7" not in screen_text(door)
    assert door.press("n")
    time.sleep(0.3)
    assert "line 7" not in screen_text(door)
    assert finish(door) == 0


def test_missing_configuration_touches_no_session_file(tmp_path):
    (tmp_path / "bbs").mkdir()
    door_path = door_file(tmp_path)
    config_path = config_file(tmp_path)
    before = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in (door_path, config_path)}
    time.sleep(0.05)
    door = Door(tmp_path)
    assert door.wait() == 104
    for path, (content, mtime) in before.items():
        assert path.read_bytes() == content and path.stat().st_mtime_ns == mtime


# --- ended by a signal ----------------------------------------------------------

def catches(pid, signo):
    """True once the process has its own handler for `signo` (SigCgt in /proc)."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) >> (signo - 1) & 1)
    except (FileNotFoundError, ProcessLookupError):
        pass
    return False


@pytest.mark.parametrize("signo, code", [(signal.SIGTERM, 1), (signal.SIGINT, 1), (signal.SIGHUP, 99)])
def test_a_signal_ends_the_call_through_the_exit_chain(scratch, signo, code):
    path = door_file(scratch)
    config_file(scratch)
    door = Door(scratch, clock="2026-12-22T10:00:00x120")
    assert door.wait_screen("hANDLE: [")
    time.sleep(0.6)   # more than a virtual minute, less than the inactivity warning
    door.proc.send_signal(signo)
    assert door.wait(timeout=20) == code
    assert int(pcefile("get", path, "TimeLeft").strip()) < 30


def test_a_signal_at_once_after_start_still_gives_the_exit_code(scratch):
    # The handlers come before anything else the door does: a signal that
    # comes before the machine, the kit or the session files exist still ends
    # the door through its exit chain, and the door file is whole.
    path = door_file(scratch)
    config_file(scratch)
    size = path.stat().st_size
    codes = []
    for _ in range(20):
        door = Door(scratch)
        while not catches(door.proc.pid, signal.SIGTERM) and door.proc.poll() is None:
            pass
        door.proc.send_signal(signal.SIGTERM)
        codes.append(door.wait(timeout=20))
        assert path.stat().st_size == size
    assert codes == [1] * 20
