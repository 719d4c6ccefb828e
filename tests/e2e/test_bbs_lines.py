"""The caller's line as BBSes of today hand it over: the door's own standard
input and output, and callers on plain UTF-8 terminals."""

import os
import shutil
import socket

import pytest

from harness import Caller, Door, TmuxPane, bbs_files, write_config
from test_application import ANSWERS, check_record, file_lines
from test_remote import fill_remote_form
from test_sysop_console import wait_for_path


@pytest.fixture
def stdio_call(tmp_path):
    """Starts the door as a standard-I/O door: the caller on two pipes, as a BBS runs it."""
    write_config(tmp_path)
    doors = []

    def start(wiring="stdio", env=None):
        bbs = bbs_files(tmp_path / "bbs")
        to_door, from_bbs = os.pipe()
        to_bbs, from_door = os.pipe()
        door = Door(tmp_path, com1=wiring, bbs_dir=bbs, env=env, stdin=to_door, stdout=from_door)
        os.close(to_door)
        os.close(from_door)
        door.caller = Caller((to_bbs, from_bbs))
        door.bbs_pipes = (to_bbs, from_bbs)
        doors.append(door)
        return door

    yield start
    for door in doors:
        door.kill()
        for fd in door.bbs_pipes:
            try:
                os.close(fd)
            except OSError:
                pass


def test_stdio_caller_fills_the_form(stdio_call, tmp_path):
    door = stdio_call()
    assert door.caller.wait_for("hANDLE: ")
    fill_remote_form(door.caller, ANSWERS)
    assert door.wait() == 0
    check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
    assert door.caller.wait_for("KVT bRiNGS yOU tHiS eXCELLENT aPPLY dOOR!!..")


def test_stdio_caller_closing_the_pipe_is_carrier_loss(stdio_call):
    door = stdio_call()
    assert door.caller.wait_for("hANDLE: ")
    os.close(door.bbs_pipes[1])
    assert door.wait() == 99
    # The console's text goes to stderr: standard output is the caller's.
    assert b"No carrier..., Exiting with error level 99." in door.errors
    assert b"No carrier..., Exiting" not in bytes(door.caller.raw)


def test_stdio_line_refuses_the_terminal_as_console(stdio_call):
    door = stdio_call(env={"VPC_CONSOLE": "tty"})
    assert door.wait() == 1
    assert door.errors.decode().strip().splitlines() == [
        "membrix: VPC_CONSOLE=tty cannot be used with a stdio line: the caller is on standard output"]
    assert door.caller.wait_closed() and not door.caller.raw


@pytest.mark.parametrize("telnet", [False, True], ids=["raw", "telnet"])
def test_utf8_caller_sees_the_glyphs_and_types_code_page_letters(tmp_path, telnet):
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    bbs_end, door_end = socket.socketpair()
    wiring = f"fd:{door_end.fileno()}" + (",telnet" if telnet else "") + ",utf8"
    door = Door(tmp_path, com1=wiring, pass_fds=(door_end.fileno(),), bbs_dir=bbs)
    caller = Caller(bbs_end, encoding="utf-8")
    try:
        assert caller.wait_for("hANDLE: ")
        caller.wait_quiet()
        screen = "\n".join(caller.lines())
        # The logo and the dotted fields come as their glyphs, not as the
        # code page bytes a UTF-8 terminal would show as garbage.
        assert "hANDLE: [" + "·" * 28 + "] rEALNAME: [" in screen
        assert "| |/ / | |  | | \\ \\  / /" in screen
        answers = ["Qu\u00e9ll"] + ANSWERS[1:]
        for answer in answers:
            caller.type(answer)
            caller.send("\r")
        assert door.wait() == 0
        raw = bytes(caller.raw)
        if telnet:
            raw = raw.replace(b"\xff\xfb\x01", b"").replace(b"\xff\xfb\x03", b"")
        raw.decode("utf-8")  # everything the door sent is well-formed UTF-8
        assert "Qu\u00e9ll" in caller.text()  # the echo, in UTF-8 too
        assert (tmp_path / "APPLY.TXT").read_bytes().count(b"hANDLE   : Qu\x82ll\r\n") == 1
        check_record(file_lines(tmp_path / "APPLY.TXT"), answers)
    finally:
        door.kill()
        door_end.close()
        bbs_end.close()


@pytest.mark.skipif(not (shutil.which("tmux") and shutil.which("socat")), reason="needs tmux and socat")
def test_utf8_caller_on_a_real_terminal(tmp_path):
    """A caller's plain UTF-8 terminal (tmux, no code-page adapter), the door
    connecting to it: the logo and the dotted fields show right, and an é
    typed there lands in the record as its code page byte."""
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    line = tmp_path / "caller.sock"
    terminal = TmuxPane(f"membrix-utf8-{os.getpid()}", f"socat -,raw,echo=0 UNIX-LISTEN:{line}; sleep 30")
    door = None
    try:
        wait_for_path(line)
        door = Door(tmp_path, com1=f"unix:{line},utf8", bbs_dir=bbs)
        rows = terminal.until(lambda r: any(row.startswith("hANDLE: [" + "\u00b7" * 28 + "]") for row in r))
        assert any("| |/ / | |  | | \\ \\  / /" in row for row in rows)
        answers = ["Qu\u00e9ll"] + ANSWERS[1:]
        for answer in answers:
            terminal.keys("-l", answer)
            terminal.keys("Enter")
        assert door.wait() == 0
        assert b"hANDLE   : Qu\x82ll\r\n" in (tmp_path / "APPLY.TXT").read_bytes()
        check_record(file_lines(tmp_path / "APPLY.TXT"), answers)
    finally:
        terminal.close()
        if door:
            door.kill()
