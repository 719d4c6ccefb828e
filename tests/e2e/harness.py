"""Runs the built door the way a BBS and a sysop would, for end-to-end tests.

A Door lives in a scratch directory with its MEMBRIX.CFG and a BBS directory.
Its local keyboard is a pipe (VPC_KEYBOARD=fd:N); keys are typed one at a time,
the way a person types, and each is waited for until the door has taken it
from the BIOS keyboard (the "keyboard: key" lines of VPC_LOG), because the
door throws away local type-ahead. The local screen is read from the screen
dump (VPC_SCREEN_DUMP), taken on SIGUSR1 and at exit.
"""

import ctypes
import mmap
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

BIN = os.environ.get("MEMBRIX_BIN", str(Path(__file__).resolve().parents[2] / "build" / "membrix"))
TOOLS = os.environ.get("MEMBRIX_TOOLS", str(Path(BIN).parent))

# Byte sequences an xterm sends for the keys the door knows.
KEYS = {
    "enter": b"\r", "esc": b"\x1b", "backspace": b"\x7f", "tab": b"\t",
    "up": b"\x1b[A", "down": b"\x1b[B", "right": b"\x1b[C", "left": b"\x1b[D",
    "home": b"\x1b[H", "end": b"\x1b[F", "insert": b"\x1b[2~", "delete": b"\x1b[3~",
    "pgup": b"\x1b[5~", "pgdn": b"\x1b[6~",
    "shift-up": b"\x1b[1;2A", "shift-down": b"\x1b[1;2B", "shift-right": b"\x1b[1;2C",
    "shift-left": b"\x1b[1;2D", "shift-home": b"\x1b[1;2H", "shift-end": b"\x1b[1;2F",
    "shift-insert": b"\x1b[2;2~", "shift-delete": b"\x1b[3;2~",
    "shift-pgup": b"\x1b[5;2~", "shift-pgdn": b"\x1b[6;2~",
    **{f"f{n}": seq for n, seq in zip(range(1, 5), (b"\x1bOP", b"\x1bOQ", b"\x1bOR", b"\x1bOS"))},
    **{f"f{n}": f"\x1b[{code}~".encode() for n, code in zip(range(5, 13), (15, 17, 18, 19, 20, 21, 23, 24))},
    **{f"alt-{c}": b"\x1b" + c.encode() for c in "abcdefghijklmnopqrstuvwxyz"},
}

KEY_PAUSE = 0.05

CONFIG_LINES = ["", "", "", "", "", "APPLY.TXT", "", "", "KOVALENT", "", ""]


def write_config(directory, lines=None, raw=None):
    path = Path(directory) / "MEMBRIX.CFG"
    if raw is not None:
        path.write_bytes(raw)
    else:
        path.write_bytes("".join(line + "\r\n" for line in (lines or CONFIG_LINES)).encode("cp437"))
    return path


class SteppedClock:
    """The door's host clock, stepped by the test instead of waited for.

    The door (VPC_TEST_CLOCK) adds the 8 bytes of this file, nanoseconds, to
    its real time at every look at its clock; VPC_CLOCK's virtual time runs on
    it too. A step is one aligned 8-byte store, so the door never reads half
    of one, and steps only add."""

    def __init__(self, directory):
        self.path = Path(directory) / "test-clock"
        self.path.write_bytes(bytes(8))
        with open(self.path, "r+b") as f:
            self._map = mmap.mmap(f.fileno(), 8)
        self._step = ctypes.c_int64.from_buffer(self._map)
        self.stepped = 0.0   # seconds so far

    def step(self, seconds):
        self._step.value += int(seconds * 1e9)
        self.stepped += seconds

    def run(self, done, step=0.04, pause=0.02, limit=30):
        """Runs the door's time faster than real time, `step` seconds every `pause`
        real seconds, until done() or `limit` seconds have been stepped; the
        seconds stepped (None when done() never came). For what the door
        measures across its pumps (output without progress), which must see
        the time pass, not jump."""
        start = self.stepped
        while not done():
            if self.stepped - start >= limit:
                return None
            self.step(step)
            time.sleep(pause)
        return self.stepped - start


class Door:
    def __init__(self, directory, args=(), env=None, clock=None, com1=None, pass_fds=(), bbs_dir=None,
                 name="door", command=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, test_clock=None):
        """`command` runs another program than the door itself (membrix-run, which
        starts it), with `args` after it; `stdin` and `stdout` are the program's.
        With a SteppedClock the test steps the door's time."""
        self.dir = Path(directory)
        self.dump = self.dir / f"{name}-screen.txt"
        self.log = self.dir / f"{name}-vpc.log"
        self.log.write_text("")
        read_fd, self.keys = os.pipe()
        environment = {k: v for k, v in os.environ.items() if not k.startswith("VPC_")}
        environment.update(
            VPC_CONSOLE="none",
            VPC_KEYBOARD=f"fd:{read_fd}",
            VPC_SCREEN_DUMP=str(self.dump),
            VPC_LOG=str(self.log),
            PCEXPRESS=str(bbs_dir if bbs_dir is not None else self.dir / "bbs"),
        )
        if clock:
            environment["VPC_CLOCK"] = clock
        if com1:
            environment["VPC_COM1"] = com1
        if test_clock:
            environment["VPC_TEST_CLOCK"] = str(test_clock.path)
        environment.update(env or {})
        self.proc = subprocess.Popen(
            [command or BIN, *args], cwd=self.dir, env=environment, stdin=stdin,
            stdout=stdout, stderr=subprocess.PIPE, pass_fds=(read_fd, *pass_fds))
        os.close(read_fd)
        self.keys_taken = 0
        self.output = b""

    # --- keys -------------------------------------------------------------
    def key_count(self):
        return sum(1 for line in self.log.read_text(errors="replace").splitlines() if "keyboard: key" in line)

    def press(self, name_or_bytes, timeout=20):
        """Types one key and waits until the door has taken it."""
        seq = KEYS[name_or_bytes] if isinstance(name_or_bytes, str) and name_or_bytes in KEYS else name_or_bytes
        if isinstance(seq, str):
            seq = seq.encode("cp437")
        before = self.key_count()
        os.write(self.keys, seq)
        deadline = time.monotonic() + timeout
        while self.key_count() <= before:
            if self.proc.poll() is not None:
                return False
            if time.monotonic() > deadline:
                raise TimeoutError(f"the door did not take the key {seq!r}")
            time.sleep(0.005)
        self.keys_taken += 1
        # The key wait that took the key still releases one time slice (one that
        # does not sleep) before the kit empties the keyboard buffer: a key typed
        # meanwhile would be thrown away as type-ahead, so a person's pause comes
        # before the next one.
        time.sleep(KEY_PAUSE)
        return True

    def type(self, text):
        for ch in text:
            if not self.press(ch.encode("cp437")):
                return False
        return True

    def wait_for_key_wait(self, timeout=20):
        """Waits until the screen stops changing: the door is idle in a key wait."""
        last, since = None, time.monotonic()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.screen()
            if text == last and time.monotonic() - since > 0.3:
                return text
            if text != last:
                last, since = text, time.monotonic()
            time.sleep(0.05)
        return last

    # --- screen -----------------------------------------------------------
    def started(self, timeout=20):
        """True once the door's console is up: from then on SIGUSR1 takes a dump
        (sent any earlier, its default action would end the program)."""
        deadline = time.monotonic() + timeout
        while "video: mode" not in self.log.read_text(errors="replace"):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def screen(self, timeout=10):
        """The local screen as text lines (a fresh dump)."""
        if self.proc.poll() is None and self.started():
            before = self.dump.stat().st_mtime_ns if self.dump.exists() else 0
            self.proc.send_signal(signal.SIGUSR1)
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if self.dump.exists() and self.dump.stat().st_mtime_ns != before:
                    break
                if self.proc.poll() is not None:
                    break
                time.sleep(0.01)
        return self.dump.read_text(encoding="utf-8").split("\n") if self.dump.exists() else []

    def attributes(self):
        path = Path(str(self.dump) + ".attr")
        return [line.split() if " " in line else [line[i:i + 2] for i in range(0, len(line), 2)]
                for line in path.read_text().split("\n") if line]

    def wait_screen(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.screen()):
                return True
            if self.proc.poll() is not None:
                return any(text in line for line in self.screen())
            time.sleep(0.05)
        return False

    # --- end --------------------------------------------------------------
    def wait(self, timeout=60):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        finally:
            try:
                os.close(self.keys)
            except OSError:
                pass
        self.output = out
        self.errors = err
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait()


def tool(*args, cwd=None):
    """Runs the pcefile tool; returns its standard output."""
    result = subprocess.run([str(Path(TOOLS) / "pcefile"), *map(str, args)], cwd=cwd,
                            capture_output=True, check=True)
    return result.stdout.decode("cp437")


def caller_socket():
    """A socket pair: one end for the door's COM line (fd:N), one for the test as the caller."""
    return socket.socketpair()


class Caller:
    """The caller's end of the modem line: a socket read by a terminal emulator.

    Everything the door sends is kept (raw) and fed through pyte, an ANSI
    terminal emulator, so a test can read the caller's screen as the caller
    would see it. The bytes are the door's code page 437, or UTF-8 for a
    caller on a UTF-8 terminal (encoding="utf-8").
    """

    def __init__(self, sock, columns=80, rows=25, encoding="cp437"):
        import codecs
        import threading
        import pyte
        # A socket, the file descriptor of a pseudo-terminal's master side, or
        # a (read fd, write fd) pair of pipes.
        if isinstance(sock, tuple):
            read_fd, write_fd = sock
            self._recv = lambda: os.read(read_fd, 65536)
            self._send = lambda data: os.write(write_fd, data)
        elif isinstance(sock, int):
            fd = sock
            self._recv = lambda: os.read(fd, 65536)
            self._send = lambda data: os.write(fd, data)
        else:
            self._recv = lambda: sock.recv(65536)
            self._send = sock.sendall
        self.sock = sock
        self.encoding = encoding
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")
        self.raw = bytearray()
        self.closed = False
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.Stream(self.screen)
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            self.reading.wait()
            try:
                data = self._recv()
            except OSError:
                data = b""
            if not data:
                self.closed = True
                return
            with self.lock:
                self.raw += data
                self.stream.feed(self.decoder.decode(data))

    def text(self):
        return self.raw.decode(self.encoding, errors="replace")

    def stop_reading(self):
        """A frozen terminal: from the next read on, nothing is taken off the line."""
        self.reading.clear()

    def hang_up(self):
        """Drops the line as a caller's modem would. A socket is shut down before
        it is closed: closing alone leaves the reader thread's recv holding it
        open, and the door would never see the far end go."""
        if isinstance(self.sock, int):
            os.close(self.sock)
            return
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def send(self, data):
        self._send(data.encode(self.encoding) if isinstance(data, str) else data)

    def type(self, text, pause=0.002):
        for ch in text:
            self.send(ch)
            time.sleep(pause)

    def lines(self):
        with self.lock:
            return list(self.screen.display)

    def wait_for(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if text in self.text():
                    return True
            if self.closed:
                break
            time.sleep(0.01)
        with self.lock:
            return text in self.text()

    def wait_quiet(self, quiet=0.3, timeout=20):
        """Waits until nothing has arrived for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            with self.lock:
                size = len(self.raw)
            if size != last:
                last, since = size, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            time.sleep(0.01)

    def wait_closed(self, timeout=20):
        self.reader.join(timeout)
        return self.closed


def bbs_files(directory, remote=True, driver=0, **door_fields):
    """Writes a PC-Express door file and configuration file for node 0."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    fields = dict(UserName="Test Caller", Location="Testville", TimeLeft=30, AnsiFlag=1,
                  LocalFlag=0 if remote else 1, ComPort=1, CommDriver=driver, PageLength=24,
                  SecurityLevel=20, BaudRate=28800)
    fields.update(door_fields)
    tool("set", directory / "PCEDOOR.DA0", *[f"{k}={v}" for k, v in fields.items()])
    text = directory / "text"
    text.mkdir(exist_ok=True)
    tool("set", directory / "EXPRESS.CF0", "BoardName=Test Board", "SysopName=Sysop", f"TextDir={text}/")
    return directory


def door_field(directory, name):
    return tool("get", Path(directory) / "PCEDOOR.DA0", name).strip()


class TmuxPane:
    """A real terminal: a tmux session running a command, driven with
    send-keys and read with capture-pane.

    Each pane has a tmux server of its own, its socket in a directory of its
    own: the machine's shared server would give the pane the environment of
    whoever started it, and tmux leaves a socket behind when it ends."""

    def __init__(self, name, command, columns=80, rows=25):
        self.name = name
        self.home = tempfile.mkdtemp(prefix="tmux", dir="/tmp")
        try:
            self.run("new-session", "-d", "-s", name, "-x", str(columns), "-y", str(rows), command)
        except BaseException:
            self.close()
            raise

    def run(self, *args):
        socket_path = os.path.join(self.home, "socket")
        return subprocess.run(["tmux", "-S", socket_path, *args], capture_output=True, text=True, check=True).stdout

    def keys(self, *keys):
        self.run("send-keys", "-t", self.name, *keys)

    def rows(self):
        return self.run("capture-pane", "-t", self.name, "-p").split("\n")

    def until(self, check, timeout=20):
        """The rows once `check(rows)` holds (asserting it does in time)."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if check(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("the pane never showed it:\n" + "\n".join(rows))
            time.sleep(0.05)

    def close(self):
        try:
            self.run("kill-server")
        except subprocess.CalledProcessError:
            pass   # the session had ended, and the server with it
        shutil.rmtree(self.home, ignore_errors=True)
