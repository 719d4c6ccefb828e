"""Callers on the terminals of today: ssh in a UTF-8 terminal, C-Kermit over
telnet, minicom on a serial line, telnet in an xterm under luit. Each real
client runs in a tmux pane of a tmux server of its own and fills the
whole form with the editing keys its terminal sends (DEL for Backspace, the
VT220 Home, End and Delete, the arrows); the record must hold exactly what
the screens showed, and the client's screen must be, cell for cell, the
door's window on the local screen (the status bar above it aside).

A client that cannot be installed skips its test and says why."""

import getpass
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from harness import TOOLS, Caller, Door, TmuxPane, bbs_files, write_config
from test_application import ANSWERS, check_record, file_lines

RUN = str(Path(TOOLS) / "membrix-run")

# The status bar holds the local screen's top two rows; the door's window,
# which is what the caller is sent, is the 23 rows below it.
STATUS_ROWS = 2
WINDOW_ROWS = 23
FIELD = re.compile("\\[(\u00b7+)\\]")


def window(local_rows):
    return [row.rstrip() for row in local_rows[STATUS_ROWS:STATUS_ROWS + WINDOW_ROWS]]


def field_widths(local_rows):
    """The widths of the form's seventeen fields, in the order they are asked."""
    widths = [len(m.group(1)) for row in window(local_rows) for m in FIELD.finditer(row)]
    assert len(widths) == 17, widths
    return widths


def edits(answer, width):
    """Keys that type `answer` with the editing keys a caller uses: a wrong
    character rubbed out with Backspace, a stray one at the start taken away
    with Home and Delete, End, Left and Right; plain typing where the field
    has no room for that."""
    if len(answer) < 2:
        return [("text", answer)] if answer else []
    if len(answer) + 2 <= width:
        return [("text", "!" + answer + "#"), ("key", "backspace"), ("key", "home"), ("key", "delete"),
                ("key", "end"), ("key", "left"), ("key", "right")]
    return [("text", answer[:-1] + "x"), ("key", "backspace"), ("text", answer[-1]), ("key", "left"),
            ("key", "right"), ("key", "home"), ("key", "end")]


# --- the caller's terminal -----------------------------------------------------------

class Terminal(TmuxPane):
    """A terminal program in a tmux pane of a tmux server of its own, in UTF-8,
    its pane kept when the program ends, with the program's exit status."""

    # tmux's names for the editing keys; its terminal is "screen", so Home,
    # End and Delete go out as the VT220 sequences and Backspace as DEL.
    KEYS = {"backspace": "BSpace", "home": "Home", "end": "End", "delete": "DC", "left": "Left",
            "right": "Right", "enter": "Enter"}
    # capture-pane gives the pane's characters as they are only to a client in UTF-8.
    UTF8 = {**os.environ, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}

    def __init__(self, command, columns=80, rows=WINDOW_ROWS + 1):
        self.name = "call"
        self.home = tempfile.mkdtemp(prefix="tmux", dir="/tmp")
        config = Path(self.home) / "tmux.conf"
        config.write_text("set -g remain-on-exit on\nset -g default-terminal screen\nset -g status off\n"
                          "set -g history-limit 0\n")
        # tmux may lose the exit status of a pane whose output ends before its
        # program does: the pane's shell keeps it.
        self.status = Path(self.home) / "status"
        status = shlex.quote(str(self.status))
        kept = f"{command}; echo $? > {status}.new; mv {status}.new {status}"
        try:
            self.run("-f", str(config), "new-session", "-d", "-s", self.name, "-x", str(columns), "-y", str(rows), kept)
        except BaseException:
            self.close()
            raise

    def run(self, *args):
        return subprocess.run(["tmux", "-u", "-S", os.path.join(self.home, "socket"), *args], capture_output=True,
                              text=True, check=True, env=self.UTF8).stdout

    def type(self, text):
        self.keys("-l", text)

    def key(self, name):
        self.keys(self.KEYS[name])

    def cells(self):
        return sgr_cells(self.run("capture-pane", "-t", self.name, "-p", "-e"))

    def exit_status(self, timeout=30):
        """The program's exit status, once it has ended."""
        deadline = time.monotonic() + timeout
        while not self.status.exists():
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end:\n" + "\n".join(self.rows()))
            time.sleep(0.05)
        return int(self.status.read_text())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def needs(*programs):
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        pytest.skip("not installed: " + ", ".join(missing) + " (scripts/setup.sh installs them)")


# --- what the caller's terminal shows ----------------------------------------------

# The PC colour of each ANSI colour.
PC_COLOUR = [0, 4, 2, 6, 1, 5, 3, 7]


def sgr_cells(text):
    """Rows of (character, foreground, background, blink) from text with SGR
    sequences (tmux capture-pane -e): colours as PC colours, bold as bright."""
    rows = []
    fg = bg = None
    bold = blink = False
    for line in text.split("\n"):
        row = []
        for token in re.split("(\x1b\\[[0-9;]*m)", line):
            if token.startswith("\x1b["):
                params = [int(p) if p else 0 for p in token[2:-1].split(";")]
                for p in params:
                    if p == 0:
                        fg = bg = None
                        bold = blink = False
                    elif p == 1:
                        bold = True
                    elif p == 5:
                        blink = True
                    elif p == 22:
                        bold = False
                    elif p == 25:
                        blink = False
                    elif 30 <= p <= 37:
                        fg = PC_COLOUR[p - 30]
                    elif p == 39:
                        fg = None
                    elif 40 <= p <= 47:
                        bg = PC_COLOUR[p - 40]
                    elif p == 49:
                        bg = None
                    elif 90 <= p <= 97:
                        fg = PC_COLOUR[p - 90] + 8
            else:
                for ch in token:
                    shown_fg = None if fg is None else fg | (8 if bold else 0)
                    row.append((ch, shown_fg, bg or 0, blink))
        rows.append(row)
    return rows


def local_cells(door_rows, attribute_rows):
    """The door's window as (character, foreground, background, blink) cells."""
    rows = []
    for text, attrs in list(zip(door_rows, attribute_rows))[STATUS_ROWS:STATUS_ROWS + WINDOW_ROWS]:
        rows.append([(ch, int(a, 16) & 0x0F, (int(a, 16) >> 4) & 7, bool(int(a, 16) & 0x80))
                     for ch, a in zip(text, attrs)])
    return rows


def differences(terminal_cells, door_cells):
    """Where the terminal's cells differ from the door's window: its text, the
    background of every cell, foreground and blink of every character."""
    found = []
    for y, door_row in enumerate(door_cells):
        term_row = terminal_cells[y] if y < len(terminal_cells) else []
        for x, (ch, fg, bg, blink) in enumerate(door_row):
            t_ch, t_fg, t_bg, t_blink = term_row[x] if x < len(term_row) else (" ", None, 0, False)
            if t_ch != ch or t_bg != bg or (ch != " " and (t_fg != fg or t_blink not in (None, blink))):
                found.append(f"row {y + 1} column {x + 1}: terminal {t_ch!r} {t_fg}/{t_bg}, door {ch!r} {fg}/{bg}")
    return found


# pyte's colour names, as ANSI colour numbers.
PYTE_COLOURS = {"black": 0, "red": 1, "green": 2, "brown": 3, "blue": 4, "magenta": 5, "cyan": 6, "white": 7}


def pyte_cells(caller):
    with caller.lock:
        buffer = caller.screen.buffer
        rows = []
        for y in range(WINDOW_ROWS):
            row = []
            for x in range(caller.screen.columns):
                c = buffer[y][x]
                fg = c.fg[6:] if c.fg.startswith("bright") else c.fg
                fg = None if fg == "default" else PC_COLOUR[PYTE_COLOURS[fg]] | (8 if c.bold or c.fg.startswith("bright") else 0)
                bg = 0 if c.bg == "default" else PC_COLOUR[PYTE_COLOURS[c.bg]]
                row.append((c.data or " ", fg, bg, None))  # pyte keeps no blink
            rows.append(row)
        return rows


# What a VT terminal of today sends for the editing keys.
VT_KEYS = {"backspace": b"\x7f", "home": b"\x1b[1~", "end": b"\x1b[4~", "delete": b"\x1b[3~",
           "left": b"\x1b[D", "right": b"\x1b[C"}


def door_window_cells(door):
    rows = door.screen()
    return rows, local_cells(rows, door.attributes())


def until_same(read_terminal, door, timeout=20):
    """Waits until the terminal shows the door's window, cell for cell."""
    deadline = time.monotonic() + timeout
    while True:
        rows, door_cells = door_window_cells(door)
        assert len(door_cells) == WINDOW_ROWS and all(len(row) == 80 for row in door_cells), rows
        found = differences(read_terminal(), door_cells)
        if not found:
            return rows
        if time.monotonic() > deadline:
            raise AssertionError("the terminal differs from the door's window:\n" + "\n".join(found[:20]))
        time.sleep(0.1)


@pytest.mark.parametrize("option,encoding", [("utf8", "utf-8"), ("vt", "cp437")], ids=["utf8", "vt"])
def test_a_vt_terminal_shows_the_doors_window(tmp_path, option, encoding):
    """pyte, a terminal emulator that keeps xterm's rules, as the caller on a
    UTF-8 line and on a code page 437 one: the form stands where it stands in
    the door's window, and the keys of such a terminal fill it."""
    write_config(tmp_path)
    bbs = bbs_files(tmp_path / "bbs")
    bbs_end, door_end = socket.socketpair()
    door = Door(tmp_path, com1=f"fd:{door_end.fileno()},{option}", pass_fds=(door_end.fileno(),), bbs_dir=bbs)
    caller = Caller(bbs_end, rows=WINDOW_ROWS + 1, encoding=encoding)
    try:
        assert caller.wait_for("hANDLE: ")
        rows = until_same(lambda: pyte_cells(caller), door)
        widths = field_widths(rows)
        for i, (answer, width) in enumerate(zip(ANSWERS, widths)):
            for kind, what in edits(answer, width):
                caller.type(what) if kind == "text" else caller.send(VT_KEYS[what])
            if i < len(ANSWERS) - 1:
                caller.send("\r")
        caller.wait_quiet()
        until_same(lambda: pyte_cells(caller), door)
        caller.send("\r")
        assert door.wait() == 0
        check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
    finally:
        door.kill()
        door_end.close()
        bbs_end.close()


# --- the real clients ----------------------------------------------------------------

class LocalScreen:
    """The door's local screen, from its dumps: the door is asked for one with
    SIGUSR1 (through membrix-run, which passes it on)."""

    def __init__(self, dump, pid):
        self.dump = Path(dump)
        self.pid = pid

    def screen(self, timeout=10):
        before = self.dump.stat().st_mtime_ns if self.dump.exists() else 0
        os.kill(self.pid(), signal.SIGUSR1)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and (not self.dump.exists() or self.dump.stat().st_mtime_ns == before):
            time.sleep(0.01)
        return self.dump.read_text(encoding="utf-8").split("\n")

    def attributes(self):
        return [[line[i:i + 2] for i in range(0, len(line), 2)]
                for line in Path(str(self.dump) + ".attr").read_text().split("\n") if line]


def fill_on(terminal, door, answers=ANSWERS):
    """Fills the form on the caller's terminal with its editing keys and checks,
    before the last Enter, that the terminal shows the door's window."""
    rows = until_same(terminal.cells, door)
    widths = field_widths(rows)
    for i, (answer, width) in enumerate(zip(answers, widths)):
        for kind, what in edits(answer, width):
            terminal.type(what) if kind == "text" else terminal.key(what)
        if i < len(answers) - 1:
            terminal.key("enter")
    until_same(terminal.cells, door)
    terminal.key("enter")


class SshServer:
    """An sshd of the test's own on 127.0.0.1, its host key, the client's key
    and its configuration in the test's scratch directory: every session runs
    `command` (the door through membrix-run, as a BBS's ssh front end does)."""

    def __init__(self, scratch, command):
        self.dir = scratch
        sshd = shutil.which("sshd", path="/usr/sbin:/usr/bin:/sbin:/bin")
        for key in ("host_key", "client_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(scratch / key)], check=True)
        (scratch / "authorized_keys").write_text("restrict,pty " + (scratch / "client_key.pub").read_text())
        script = scratch / "session.sh"
        script.write_text("#!/bin/sh\necho $$ > " + shlex.quote(str(scratch / "session.pid")) + "\nexec " + command + "\n")
        script.chmod(0o755)
        if os.geteuid() == 0:
            # The directory sshd separates its privileges into, which the
            # system's service makes at boot.
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        for attempt in range(5):
            self.port = free_port()
            config = scratch / "sshd_config"
            config.write_text("\n".join([
                f"Port {self.port}", "ListenAddress 127.0.0.1", f"HostKey {scratch / 'host_key'}",
                f"PidFile {scratch / 'sshd.pid'}", f"AuthorizedKeysFile {scratch / 'authorized_keys'}",
                "StrictModes no", "UsePAM no", "PubkeyAuthentication yes", "PasswordAuthentication no",
                "KbdInteractiveAuthentication no", "PermitRootLogin prohibit-password", f"ForceCommand {script}",
                "PrintMotd no", "PrintLastLog no", "AllowTcpForwarding no", "X11Forwarding no", "LogLevel ERROR",
            ]) + "\n")
            self.log = open(scratch / "sshd.log", "ab")
            self.proc = subprocess.Popen([sshd, "-D", "-e", "-f", str(config)], stdout=self.log, stderr=self.log)
            if self._listening():
                return
            self.close()
        raise AssertionError("sshd did not start:\n" + (scratch / "sshd.log").read_text())

    def _listening(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def client(self):
        """The ssh command of a caller with the key sshd takes."""
        return " ".join(shlex.quote(a) for a in [
            "ssh", "-F", "/dev/null", "-i", str(self.dir / "client_key"), "-o", "IdentitiesOnly=yes",
            "-o", f"UserKnownHostsFile={self.dir / 'known_hosts'}", "-o", "StrictHostKeyChecking=no",
            "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-tt", "-p", str(self.port),
            f"{getpass.getuser()}@127.0.0.1"])

    def session_pid(self):
        return int((self.dir / "session.pid").read_text())

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def test_ssh_caller_in_a_utf8_terminal(tmp_path):
    """ssh in a UTF-8 tmux pane, sshd running membrix-run --line stdio --utf8:
    Backspace (DEL), Home, End and Delete (VT220), the arrows, and the form in place."""
    needs("ssh", "ssh-keygen", "tmux")
    if not shutil.which("sshd", path="/usr/sbin:/usr/bin:/sbin:/bin"):
        pytest.skip("not installed: sshd (openssh-server; scripts/setup.sh installs it)")
    shell = pwd.getpwuid(os.getuid()).pw_shell
    if os.path.basename(shell) in ("nologin", "false"):
        pytest.skip(f"this user's login shell ({shell}) runs no command for sshd")
    door_dir = tmp_path / "door"
    door_dir.mkdir()
    write_config(door_dir)
    dump = tmp_path / "door-screen.txt"
    command = " ".join(shlex.quote(a) for a in [
        "env", f"VPC_SCREEN_DUMP={dump}", f"VPC_LOG={tmp_path / 'door-vpc.log'}", RUN, "--dir", str(door_dir),
        "--guest", "--console", "none", "--line", "stdio", "--utf8"])
    server = SshServer(tmp_path, command)
    terminal = Terminal(server.client())
    try:
        terminal.until(lambda rows: any("hANDLE: [" in row for row in rows))
        fill_on(terminal, LocalScreen(dump, server.session_pid))
        assert terminal.exit_status() == 0
        check_record(file_lines(door_dir / "APPLY.TXT"), ANSWERS)
    finally:
        terminal.close()
        server.close()


class TelnetCall:
    """The door on a socket a telnet client connects to: the test listens on a
    free port of 127.0.0.1, takes the one call and starts the door on it with
    `options` (telnet and what the caller's terminal needs)."""

    def __init__(self, scratch, options):
        write_config(scratch)
        self.scratch = scratch
        self.options = options
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.door = None
        self.line = None

    def answer(self, timeout=20):
        self.listener.settimeout(timeout)
        self.line, _ = self.listener.accept()
        self.listener.close()
        bbs = bbs_files(self.scratch / "bbs")
        self.door = Door(self.scratch, com1=f"fd:{self.line.fileno()},{self.options}", pass_fds=(self.line.fileno(),),
                         bbs_dir=bbs)
        # The door has the line now: when it lets go, the client sees the call end.
        self.line.close()
        self.line = None
        return self.door

    def close(self):
        if self.door:
            self.door.kill()
        if self.line:
            self.line.close()
        self.listener.close()


def telnet_client_fills_the_form(tmp_path, client):
    """The door on a telnet line with vt, called by the terminal program that
    `client(port)` names, which fills the form; its exit status."""
    call = TelnetCall(tmp_path, "telnet,vt")
    terminal = Terminal(client(call.port))
    try:
        door = call.answer()
        terminal.until(lambda rows: any("hANDLE: [" in row for row in rows))
        fill_on(terminal, door)
        assert door.wait() == 0
        check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)
        return terminal.exit_status()
    finally:
        terminal.close()
        call.close()


def test_kermit_over_telnet_with_its_own_code_page_translation(tmp_path):
    """C-Kermit's telnet, translating code page 437 to the pane's UTF-8 itself,
    in a VT terminal (telnet,vt). Kermit sends the ESC of every key apart from
    the rest of the key."""
    needs("kermit", "tmux")
    script = tmp_path / "call.ksc"

    def kermit(port):
        script.write_text("\n".join([
            "set quiet on", "set exit warning off", "set command bytesize 8", "set terminal bytesize 8",
            "set terminal character-set cp437 utf8", f"set host 127.0.0.1 {port} /telnet",
            "if fail exit 1", "connect", "exit 0"]) + "\n")
        return f"kermit {shlex.quote(str(script))} -Y"

    assert telnet_client_fills_the_form(tmp_path, kermit) == 0


class PtyPair:
    """A serial line between two pseudo-terminals, made by socat: the door's
    end and the caller's; closing it (ending socat) hangs the line up."""

    def __init__(self, scratch):
        self.door_end, self.caller_end = scratch / "door-tty", scratch / "caller-tty"
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.door_end}",
                                      f"pty,raw,echo=0,link={self.caller_end}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not (self.door_end.exists() and self.caller_end.exists()):
            assert self.proc.poll() is None and time.monotonic() < deadline, "socat made no pseudo-terminals"
            time.sleep(0.02)

    def hang_up(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()


@pytest.fixture
def minicom_call(tmp_path):
    """minicom (its VT102 emulation, line wrap on) on a socat pty pair, the door
    on the other end as a tty: line with vt. minicom shows the line's code page
    437 through luit: in a UTF-8 locale it would take UTF-8, but minicom 2.8
    loses count of the columns in a row of many multibyte characters, and the
    rows of the form's dotted fields wrap a column early there."""
    needs("minicom", "socat", "luit", "tmux")
    write_config(tmp_path)
    line = PtyPair(tmp_path)
    # -o: no modem initialisation; minicom's status line is the pane's last row.
    terminal = Terminal("luit -encoding CP437 -- env LC_ALL=C LANG=C minicom -o -w -c on -8 -b 38400 -D "
                        + shlex.quote(str(line.caller_end)))
    door = None
    try:
        terminal.until(lambda rows: any("minicom" in row.lower() for row in rows))
        door = Door(tmp_path, com1=f"tty:{line.door_end},vt", bbs_dir=bbs_files(tmp_path / "bbs"))
        terminal.until(lambda rows: any("hANDLE: [" in row for row in rows))
        yield door, terminal, line
    finally:
        terminal.close()
        line.hang_up()
        if door:
            door.kill()


def test_minicom_on_a_serial_line(tmp_path, minicom_call):
    door, terminal, _ = minicom_call
    fill_on(terminal, door)
    assert door.wait() == 0
    check_record(file_lines(tmp_path / "APPLY.TXT"), ANSWERS)


def test_minicom_caller_hangs_up(tmp_path, minicom_call):
    """Closing the pseudo-terminal is the line going down: the door ends as on
    a lost carrier, and the half-filled form is no application."""
    door, terminal, line = minicom_call
    terminal.type("Quill")
    terminal.key("enter")
    terminal.until(lambda rows: any("hANDLE: [Quill " in row for row in rows))
    line.hang_up()
    assert door.wait() == 99
    assert b"hANDLE   :" not in (tmp_path / "APPLY.TXT").read_bytes()


def test_telnet_in_an_xterm_under_luit(tmp_path):
    """busybox telnet in a UTF-8 terminal under luit -encoding CP437, which
    turns the door's code page 437 into the terminal's UTF-8 (telnet,vt)."""
    needs("luit", "busybox", "tmux")
    telnet_client_fills_the_form(tmp_path, lambda port: f"luit -encoding CP437 -- busybox telnet 127.0.0.1 {port}")
