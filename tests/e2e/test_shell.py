"""Alt-J: the sysop's DOS shell in a real terminal (tmux), the caller waiting on a socket.

The door runs in a tmux pane with its local screen on the pane's terminal;
the caller's line is a Unix socket the door connects to. The shell is the
platform's command processor: the host's /bin/sh with the DOS prompt.
"""

import os
import shutil
import socket
import subprocess
import time

import pytest

import harness
from harness import BIN, Caller, bbs_files, write_config
from test_application import ANSWERS, check_record, file_lines
from test_remote import fill_remote_form

PROMPT_TEXT = 'Type "EXIT" to return to ZORBEX Version 2.67'

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")


class Pane(harness.TmuxPane):
    """The harness's tmux pane, 30 rows tall, with a pause after each key."""

    tmux = harness.TmuxPane.run
    wait = harness.TmuxPane.until

    def __init__(self, name, command):
        super().__init__(name, command, rows=30)

    def keys(self, *keys):
        for key in keys:
            self.tmux("send-keys", "-t", self.name, key)
            time.sleep(0.1)

    def text(self, text, pause=0.1):
        self.tmux("send-keys", "-t", self.name, "-l", text)
        time.sleep(pause)


def door_command(tmp_path, **env):
    settings = {"PCEXPRESS": tmp_path / "bbs", "VPC_CONSOLE": "tty", "SHELL": "/bin/sh", **env}
    assignments = " ".join(f"{name}={value}" for name, value in settings.items())
    return f"cd {tmp_path} && env -u COMSPEC {assignments} {BIN}; echo EXIT=$?; sleep 30"


def door_rows(rows):
    return rows[:25]


def shell_round_trip(pane, tmp_path, while_shell=lambda: None):
    """Alt-J, `echo hi > out.txt`, `exit`; the door's screen before and after."""
    pane.wait(lambda r: any(row.startswith("hANDLE") for row in r))
    time.sleep(0.3)
    before = pane.rows()
    pane.keys("M-j")
    rows = pane.wait(lambda r: any(PROMPT_TEXT in row for row in r))
    line = next(i for i, row in enumerate(rows) if PROMPT_TEXT in row)
    dos_path = "C:" + str(tmp_path).upper().replace("/", "\\") + ">"
    pane.wait(lambda r: r[line + 1].startswith(dos_path))
    while_shell()
    pane.text("echo hi > out.txt")
    pane.keys("Enter")
    deadline = time.monotonic() + 10
    while not (tmp_path / "out.txt").exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert (tmp_path / "out.txt").read_text() == "hi\n"
    pane.text("exit")
    pane.keys("Enter")
    # The door's screen as it was; only the two sentences written since, on
    # the field's row where the cursor was, are new.
    after = pane.wait(lambda r: any("Thnx for waiting." in row for row in r), timeout=10)
    field = next(i for i, row in enumerate(before) if row.startswith("hANDLE"))
    assert after[field].startswith("hANDLE: [SysOp has left the building...Thnx for waiting.")
    assert [row for i, row in enumerate(door_rows(after)) if i != field] == \
        [row for i, row in enumerate(door_rows(before)) if i != field]
    return before, after


@pytest.mark.parametrize("driver", [0, 3], ids=["uart", "fossil"])
def test_alt_j_with_a_caller_on_line(tmp_path, driver):
    write_config(tmp_path)
    bbs_files(tmp_path / "bbs", driver=driver)
    path = tmp_path / "line.sock"
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen(1)
    listener.settimeout(20)
    pane = Pane(f"membrix-shell-{os.getpid()}", door_command(tmp_path, VPC_COM1=f"unix:{path}"))
    try:
        connection, _ = listener.accept()
        caller = Caller(connection)
        assert caller.wait_for("hANDLE: ")

        def caller_types():
            assert caller.wait_for("SysOp has left the building..."), bytes(caller.raw[-200:])
            caller.type("junk typed during the shell\r")

        shell_round_trip(pane, tmp_path, caller_types)
        assert caller.wait_for("Thnx for waiting.")
        raw = caller.raw.decode("cp437")
        between = raw.split("SysOp has left the building...", 1)[1]
        assert between.startswith("Thnx for waiting."), repr(between[:200])
        assert "echo" not in raw and "EXIT" not in raw   # nothing of the shell
        fill_remote_form(caller, ANSWERS)
        pane.wait(lambda r: any("EXIT=0" in row for row in r), timeout=30)
        check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
    finally:
        pane.close()
        listener.close()


def test_alt_j_in_local_mode(tmp_path):
    write_config(tmp_path)
    bbs_files(tmp_path / "bbs", remote=False)
    pane = Pane(f"membrix-shell-local-{os.getpid()}", door_command(tmp_path))
    try:
        shell_round_trip(pane, tmp_path)
        # One key at a time, as a person types: the door drops local type-ahead.
        for answer in ANSWERS:
            for ch in answer:
                pane.text(ch, pause=0.06)
            pane.keys("Enter")
        pane.wait(lambda r: any("EXIT=0" in row for row in r), timeout=30)
        check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
    finally:
        pane.close()


def door_pid(pane):
    """The door: the process the pane's shell started."""
    shell = pane.tmux("display-message", "-p", "-t", pane.name, "#{pane_pid}").strip()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        for task in os.listdir(f"/proc/{shell}/task"):
            children = open(f"/proc/{shell}/task/{task}/children").read().split()
            if children:
                return int(children[0])
        time.sleep(0.05)
    raise AssertionError("no door process")


@pytest.mark.parametrize("case", ["sigterm", "hang-up"])
def test_sigterm_or_a_lost_caller_during_the_shell(case, tmp_path):
    """SIGTERM in the shell ends shell and door through the door's exit path,
    with no swap file left; a caller who hangs up meanwhile is noticed at the
    door's first key wait after the shell (exit 99)."""
    directory = tmp_path
    (directory / "tmp").mkdir()
    write_config(directory)
    bbs_files(directory / "bbs", TimeLeft=30)
    path = directory / "line.sock"
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen(1)
    listener.settimeout(20)
    env = {"VPC_COM1": f"unix:{path}", "VPC_EMS_KB": 0, "VPC_XMS_KB": 0, "TMP": directory / "tmp"}
    pane = Pane(f"membrix-shell-{case}-{os.getpid()}", door_command(directory, **env))
    try:
        connection, _ = listener.accept()
        caller = Caller(connection)
        assert caller.wait_for("hANDLE: ")
        door_file = directory / "bbs" / "PCEDOOR.DA0"
        written = door_file.stat().st_mtime_ns
        pane.keys("M-j")
        pane.wait(lambda r: any(PROMPT_TEXT in row for row in r))
        assert len(os.listdir(directory / "tmp")) == 1   # the image is out
        if case == "sigterm":
            os.kill(door_pid(pane), 15)
            rows = pane.wait(lambda r: any("EXIT=" in row for row in r))
            assert any("EXIT=1" in row for row in rows), rows
        else:
            caller.hang_up()
            time.sleep(0.5)
            pane.text("exit")
            pane.keys("Enter")
            rows = pane.wait(lambda r: any("EXIT=" in row for row in r))
            assert any("EXIT=99" in row for row in rows), rows
        assert door_file.stat().st_mtime_ns != written, "the door file is written back"
        assert os.listdir(directory / "tmp") == [], "no swap file left behind"
    finally:
        pane.close()
        listener.close()
