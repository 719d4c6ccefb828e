"""The sysop's side of a node: keys pasted into the local terminal, and the
console of a headless node over a Unix socket."""

import os
import shutil
import signal
import socket
import time

import pytest

from harness import KEY_PAUSE, KEYS, Caller, Door, TmuxPane, bbs_files, door_field, write_config
from test_application import ANSWERS, check_record, file_lines
from test_remote import fill_remote_form


def wait_keys(door, count, timeout=20):
    deadline = time.monotonic() + timeout
    while door.key_count() < count:
        assert door.proc.poll() is None and time.monotonic() < deadline, f"{door.key_count()} of {count} keys taken"
        time.sleep(0.01)


def test_a_pasted_form_lands_whole(tmp_path):
    """Every answer and its Enter in one burst, as a paste into the terminal sends them."""
    write_config(tmp_path)
    door = Door(tmp_path)
    assert door.wait_screen("hANDLE: [")
    paste = "".join(answer + "\r" for answer in ANSWERS[:2])
    os.write(door.keys, paste.encode())
    wait_keys(door, len(paste))
    screen = door.wait_for_key_wait()
    row = next(line for line in screen if line.startswith("hANDLE: ["))
    assert row.startswith("hANDLE: [" + ANSWERS[0]) and "rEALNAME: [" + ANSWERS[1] in row
    rest = "".join(answer + "\r" for answer in ANSWERS[2:])
    os.write(door.keys, rest.encode())
    assert door.wait() == 0
    check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)


# --- the console of a headless node, over a Unix socket ------------------------

CLOCK = "2026-12-22T10:00:00"


class SysopTerminal:
    """A sysop's terminal attached to the node's console socket (what socat
    gives): a UTF-8 terminal emulator on the socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(str(path))
        self.term = Caller(self.sock, encoding="utf-8")

    def lines(self):
        return self.term.lines()

    def until(self, check, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.lines()
            if check(lines):
                return lines
            time.sleep(0.05)
        raise AssertionError("the sysop never saw it:\n" + "\n".join(self.lines()))

    def press(self, door, key):
        """Types one key and waits until the door has taken it, as a person would."""
        before = door.key_count()
        self.sock.sendall(KEYS.get(key, key.encode() if isinstance(key, str) else key))
        deadline = time.monotonic() + 20
        while door.key_count() <= before:
            assert door.proc.poll() is None and time.monotonic() < deadline, f"key {key!r} not taken"
            time.sleep(0.005)
        time.sleep(KEY_PAUSE)

    def detach(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


def wait_for_path(path, timeout=20):
    deadline = time.monotonic() + timeout
    while not path.exists():
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.01)


@pytest.fixture
def headless_call(tmp_path):
    """A remote call on a node no terminal watches: its console is a socket."""
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    bbs_end, door_end = socket.socketpair()
    console = tmp_path / "node1.sock"
    door = Door(tmp_path, clock=CLOCK, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),),
                bbs_dir=bbs, env={"VPC_CONSOLE": f"unix:{console}"})
    door.caller = Caller(bbs_end)
    door.console = console
    assert door.caller.wait_for("hANDLE: ")
    wait_for_path(console)
    yield door
    door.kill()
    door_end.close()
    bbs_end.close()


def test_a_sysop_looks_in_on_a_headless_node_and_leaves_it_running(headless_call, tmp_path):
    door, caller = headless_call, headless_call.caller
    sysop = SysopTerminal(door.console)
    # The whole local screen at once: the status bar and the form.
    lines = sysop.until(lambda s: "mEMBRiX v1.o4" in s[0] and any(r.startswith("hANDLE: [") for r in s))
    assert "ZORBEX" in lines[1]

    # One sysop at a time: a second one is told so and let go.
    other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    other.connect(str(door.console))
    other.settimeout(10)
    told = b""
    while chunk := other.recv(4096):
        told += chunk
    assert told == b"Another sysop is attached to this node.\r\n"
    other.close()

    # Shift+Up gives the caller a minute more, on the bar's time page.
    sysop.press(door, "f2")
    lines = sysop.until(lambda s: s[0].startswith(" LvL"))
    minutes = int(lines[1][6:9])
    sysop.press(door, "shift-up")
    sysop.until(lambda s: s[1][6:9] == str(minutes + 1).rjust(3))

    # Alt-C: a chat with the caller, both sides on the sysop's screen.
    sysop.press(door, "alt-c")
    sysop.press(door, "S")
    assert caller.wait_for("S")
    caller.send("u")
    sysop.until(lambda s: any("Su" in r for r in s))
    sysop.press(door, "esc")

    # The sysop leaves; the door goes on, and the caller finishes the form.
    sysop.detach()
    time.sleep(0.3)
    assert door.proc.poll() is None
    caller.wait_quiet()
    fill_remote_form(caller, ANSWERS)
    assert door.wait() == 0
    check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
    assert int(door_field(tmp_path / "bbs", "TimeLeft")) == minutes + 1
    assert not door.console.exists()


def test_the_console_socket_goes_with_the_door_however_it_ends(headless_call):
    door = headless_call
    sysop = SysopTerminal(door.console)
    sysop.until(lambda s: any(r.startswith("hANDLE: [") for r in s))
    door.proc.send_signal(signal.SIGTERM)
    assert door.wait() == 1
    assert not door.console.exists()
    # The sysop's terminal is given back: the main screen, with the last screen as text.
    assert sysop.term.wait_closed()
    assert b"\x1b[?1049l" in sysop.term.raw


def test_a_stale_console_socket_is_replaced_and_a_live_one_kept(headless_call, tmp_path):
    door = headless_call
    # A second door on the same node's console does not steal it: it runs without one.
    local = tmp_path / "no-bbs"   # no session files: the door runs locally
    second = Door(tmp_path, name="second", bbs_dir=local, env={"VPC_CONSOLE": f"unix:{door.console}"})
    assert second.wait_screen("hANDLE")
    second.kill()
    assert b"another door listens on" in second.errors
    assert SysopTerminal(door.console).until(lambda s: any(r.startswith("hANDLE: [") for r in s))
    # A door that died leaves its socket file: the next one takes the path over.
    door.proc.kill()
    door.wait()
    assert door.console.exists()
    third = Door(tmp_path, name="third", bbs_dir=local, env={"VPC_CONSOLE": f"unix:{door.console}"})
    assert third.wait_screen("hANDLE")
    assert SysopTerminal(door.console).until(lambda s: any(r.startswith("hANDLE: [") for r in s))
    third.kill()
    assert b"another door" not in third.errors


@pytest.mark.skipif(not (shutil.which("tmux") and shutil.which("socat")), reason="needs tmux and socat")
def test_the_readme_recipe_socat_in_tmux(headless_call):
    """The attach line of the README, in a real terminal: the sysop sees the
    form, a burst of keys from tmux lands whole, Ctrl-] detaches."""
    door = headless_call
    name = f"membrix-console-{os.getpid()}"
    command = f"socat -,raw,echo=0,escape=0x1d UNIX-CONNECT:{door.console}; echo DETACHED; sleep 30"

    terminal = TmuxPane(name, command)
    try:
        terminal.until(lambda r: "ZORBEX" in r[1] and any(row.startswith("hANDLE: [") for row in r))
        terminal.keys("-l", "Quill")   # one burst, as a paste
        terminal.until(lambda r: any(row.startswith("hANDLE: [Quill\u00b7") for row in r))
        terminal.keys("C-]")
        terminal.until(lambda r: any("DETACHED" in row for row in r))
        time.sleep(0.3)
        assert door.proc.poll() is None
    finally:
        terminal.close()
    # The sysop's keys were the local keyboard's: they went into the form.
    assert any(line.startswith("hANDLE: [Quill") for line in door.screen())


# --- Alt-J on a headless node: the shell on a pty, relayed to the sysop ---------

PROMPT_TEXT = 'Type "EXIT" to return to ZORBEX Version 2.67'


@pytest.fixture
def headless_node(tmp_path):
    """Starts a headless node with the caller on a socket or, as a standard-I/O
    door, on the door's own standard input and output."""
    write_config(tmp_path)
    doors, fds = [], []

    def start(line):
        bbs = bbs_files(tmp_path / "bbs")
        console = tmp_path / "node1.sock"
        env = {"VPC_CONSOLE": f"unix:{console}", "SHELL": "/bin/sh"}
        if line == "socket":
            bbs_end, door_end = socket.socketpair()
            door = Door(tmp_path, clock=CLOCK, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),),
                        bbs_dir=bbs, env=env)
            door_end.close()
            door.caller = Caller(bbs_end)
            fds.append(bbs_end)
        else:
            to_door, from_bbs = os.pipe()
            to_bbs, from_door = os.pipe()
            door = Door(tmp_path, clock=CLOCK, com1="stdio", bbs_dir=bbs, env=env, stdin=to_door, stdout=from_door)
            os.close(to_door)
            os.close(from_door)
            door.caller = Caller((to_bbs, from_bbs))
        door.console = console
        doors.append(door)
        assert door.caller.wait_for("hANDLE: ")
        wait_for_path(console)
        return door

    yield start
    for door in doors:
        door.kill()
    for sock in fds:
        sock.close()


def wait_file(path, text, timeout=10):
    deadline = time.monotonic() + timeout
    while not (path.exists() and text in path.read_text()):
        assert time.monotonic() < deadline, f"{path} never held {text!r}"
        time.sleep(0.05)


def raw_since(sysop, mark):
    return bytes(sysop.term.raw[mark:]).decode("utf-8", errors="replace")


def alt_j(door, sysop):
    """Alt-J from the attached sysop: the shell's prompt with the kit's sentence and the path."""
    sysop.press(door, "alt-j")
    assert door.caller.wait_for("SysOp has left the building...")
    dos_path = "C:" + str(door.dir).upper().replace("/", "\\") + ">"
    deadline = time.monotonic() + 20
    while not (PROMPT_TEXT in sysop.term.text() and dos_path in sysop.term.text()):
        assert time.monotonic() < deadline, "no prompt:\n" + sysop.term.text()[-500:]
        time.sleep(0.05)


@pytest.mark.parametrize("line", ["socket", "stdio"])
def test_alt_j_gives_the_attached_sysop_the_shell(headless_node, tmp_path, line):
    door = headless_node(line)
    caller = door.caller
    sysop = SysopTerminal(door.console)
    sysop.until(lambda s: any(r.startswith("hANDLE: [") for r in s))
    alt_j(door, sysop)

    sysop.sock.sendall(b"echo hi > out.txt\r")
    wait_file(tmp_path / "out.txt", "hi")
    # Ctrl-C from the sysop ends the shell's job, not the door.
    sysop.sock.sendall(b"sleep 30\r")
    time.sleep(0.5)
    sysop.sock.sendall(b"\x03")
    sysop.sock.sendall(b"echo after >> out.txt\r")
    wait_file(tmp_path / "out.txt", "after")
    assert door.proc.poll() is None

    # A second sysop is refused during the shell as at any other time.
    other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    other.connect(str(door.console))
    other.settimeout(10)
    assert other.recv(4096) == b"Another sysop is attached to this node.\r\n"
    other.close()

    mark = len(sysop.term.raw)
    sysop.sock.sendall(b"exit\r")
    # The whole door screen drawn again, with the two sentences in the field.
    sysop.until(lambda s: "mEMBRiX v1.o4" in s[0] and
                any(r.startswith("hANDLE: [SysOp has left the building...Thnx for waiting.") for r in s))
    assert "\x1b[?1049h" in raw_since(sysop, mark)
    assert caller.wait_for("Thnx for waiting.")
    between = caller.text().split("SysOp has left the building...", 1)[1]
    assert between.startswith("Thnx for waiting."), repr(between[:200])
    assert "echo" not in caller.text() and "EXIT" not in caller.text()   # nothing of the shell

    # Keys from the sysop are the door's again.
    sysop.press(door, "f2")
    sysop.until(lambda s: s[0].startswith(" LvL"))
    sysop.detach()
    caller.wait_quiet()
    fill_remote_form(caller, ANSWERS)
    assert door.wait() == 0
    check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)


def test_alt_j_with_nobody_attached_is_refused_in_one_line(headless_node, tmp_path):
    door = headless_node("socket")
    door.press("alt-j")   # the node's own keyboard: no sysop on the socket
    assert door.caller.wait_for("Thnx for waiting.")
    assert door.wait_screen("Shell not started: DOS could not start it, error 5")
    assert "exec: nobody is attached to the console" in door.log.read_text()
    door.caller.wait_quiet()
    fill_remote_form(door.caller, ANSWERS)
    assert door.wait() == 0
    check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)


def test_a_sysop_leaving_during_the_shell_hangs_it_up(headless_node, tmp_path):
    door = headless_node("socket")
    sysop = SysopTerminal(door.console)
    sysop.until(lambda s: any(r.startswith("hANDLE: [") for r in s))
    alt_j(door, sysop)
    # A command running in the shell when the sysop goes, that notes its hang-up.
    sysop.sock.sendall(b"sh -c 'trap \"echo hup > hup.txt; exit\" HUP; echo armed > armed.txt; "
                       b"while :; do sleep 0.1; done'\r")
    wait_file(tmp_path / "armed.txt", "armed")
    sysop.detach()
    wait_file(tmp_path / "hup.txt", "hup")
    assert door.caller.wait_for("Thnx for waiting.")
    # The next sysop gets the door's screen, not a shell.
    again = SysopTerminal(door.console)
    again.until(lambda s: any(r.startswith("hANDLE: [SysOp has left the building...Thnx") for r in s))
    again.detach()
    door.caller.wait_quiet()
    fill_remote_form(door.caller, ANSWERS)
    assert door.wait() == 0


@pytest.mark.skipif(not (shutil.which("tmux") and shutil.which("socat")), reason="needs tmux and socat")
def test_alt_j_through_socat_in_a_real_terminal(headless_node, tmp_path):
    """The README's attach line in tmux (90 x 30): the shell's terminal has the
    size the sysop's terminal told, and the answer to the size query asked
    again after the shell never becomes keys."""
    door = headless_node("socket")
    name = f"membrix-console-shell-{os.getpid()}"
    command = f"socat -,raw,echo=0,escape=0x1d UNIX-CONNECT:{door.console}; echo DETACHED; sleep 30"
    terminal = TmuxPane(name, command, columns=90, rows=30)
    try:
        terminal.until(lambda r: any(row.startswith("hANDLE: [") for row in r))
        time.sleep(0.3)
        terminal.keys("M-j")
        terminal.until(lambda r: any(PROMPT_TEXT in row for row in r))
        terminal.keys("-l", "stty size > size.txt")
        terminal.keys("Enter")
        wait_file(tmp_path / "size.txt", "30 90")
        terminal.keys("-l", "exit")
        terminal.keys("Enter")
        terminal.until(lambda r: "ZORBEX" in r[1] and
                       any(row.startswith("hANDLE: [SysOp has left the building...Thnx for waiting.") for row in r))
        assert door.caller.wait_for("Thnx for waiting.")
        time.sleep(0.5)
        terminal.keys("-l", "Q")
        terminal.until(lambda r: any("Thnx for waiting.Q" in row for row in r))
        terminal.keys("C-]")
        terminal.until(lambda r: any("DETACHED" in row for row in r))
    finally:
        terminal.close()
    assert door.proc.poll() is None


def test_sigterm_during_the_shell_ends_the_job_the_shell_and_the_door(headless_node, tmp_path):
    door = headless_node("socket")
    sysop = SysopTerminal(door.console)
    sysop.until(lambda s: any(r.startswith("hANDLE: [") for r in s))
    alt_j(door, sysop)
    sysop.sock.sendall(b"sh -c 'echo $$ > job.pid; exec sleep 60'\r")
    wait_file(tmp_path / "job.pid", "\n")
    job = int((tmp_path / "job.pid").read_text())
    door.proc.send_signal(signal.SIGTERM)
    assert door.wait(timeout=20) == 1
    assert not door.console.exists()
    deadline = time.monotonic() + 10
    while os.path.exists(f"/proc/{job}") and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not os.path.exists(f"/proc/{job}"), "the shell's job outlived the door"
