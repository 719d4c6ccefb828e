"""membrix-run as today's BBSes start it: a drop file, the caller's line handed
over the way that BBS hands it, the form filled by the caller, and what comes
back (the applications file, the exit code, DOOR.SYS)."""

import os
import re
import signal
import socket
import subprocess
import termios
import time
from pathlib import Path

import pytest

from harness import TOOLS, Caller, Door, tool, write_config
from test_application import ANSWERS, check_record, file_lines
from test_sysop_console import SysopTerminal

RUN = str(Path(TOOLS) / "membrix-run")
CLOCK = "2026-12-22T12:00:00x60"


def crlf(lines):
    return "".join(f"{line}\r\n" for line in lines).encode("cp437")


def door32(comm_type, handle, name="John Doe", level=50, minutes=45, node=3):
    return crlf([comm_type, handle, 38400, "Test BBS", 12, name, "JD", level, minutes, 1, node])


def door_sys(port="COM1:", name="Jane Roe", level=40, seconds=1800, minutes=30, node=2):
    lines = ["Y"] * 52
    for number, value in {1: port, 2: 38400, 3: 8, 4: node, 5: 38400, 10: name, 11: "Springfield",
                          12: "555-0100", 13: "555-0199", 14: "SECRET", 15: level, 16: 12, 17: "12/21/26",
                          18: seconds, 19: minutes, 20: "GR", 21: 23}.items():
        lines[number - 1] = value
    return crlf(lines)


def dorinfo(name=("Bob", "Smith"), level=60, minutes=25):
    return crlf(["Test BBS", "Sam", "Sysop", "COM1", "19200 BAUD,N,8,1", 0, *name, "Shelbyville", 1, level,
                 minutes, -1])


def chain_txt(alias="WWIVER", name="Will Wiv", level=70, seconds=1800):
    lines = ["0"] * 31
    for number, value in {1: 5, 2: alias, 3: name, 11: level, 14: 1, 15: 1, 16: f"{seconds}.000",
                          20: 38400, 21: 1, 22: "Test BBS", 23: "Sysop"}.items():
        lines[number - 1] = value
    return crlf(lines)


def answers_of(name):
    return [name] + ANSWERS[1:]


def node_field(directory, node, name):
    return tool("get", Path(directory) / "nodes" / f"node{node}" / "PCEDOOR.DA0", name).strip()


def run(directory, *args, env=None, **kwargs):
    """membrix-run started by the BBS in the door's directory, headless, with the
    sysop's keys on a pipe and the screen dump and hardware log of the harness."""
    environment = {"VPC_CONSOLE": "none", "VPC_CLOCK": CLOCK, **(env or {})}
    return Door(directory, args=[str(a) for a in args], env=environment, command=RUN, **kwargs)


def fill(caller, answers, enter=b"\r"):
    for answer in answers:
        caller.type(answer)
        caller.send(enter)


@pytest.fixture
def door_dir(tmp_path):
    write_config(tmp_path)
    return tmp_path


@pytest.fixture
def socket_call(door_dir):
    """Synchronet's socket door: DOOR32.SYS names the inherited socket, which carries telnet.
    Yields a function that starts membrix-run (options first) with the caller on the BBS's end."""
    started = []

    def start(*options):
        bbs_end, door_end = socket.socketpair()
        drop = door32(2, door_end.fileno())
        (door_dir / "DOOR32.SYS").write_bytes(drop)
        door = run(door_dir, *options, "DOOR32.SYS", pass_fds=(door_end.fileno(),))
        door.caller = Caller(bbs_end)
        door.drop = drop
        started.append((door, bbs_end, door_end))
        return door

    yield start
    for door, *ends in started:
        door.kill()
        for end in ends:
            end.close()


@pytest.fixture
def socket_door(socket_call):
    return socket_call()


def test_synchronet_socket_door(door_dir, socket_door):
    door, caller = socket_door, socket_door.caller
    assert caller.wait_for("hANDLE: ")
    assert b"\xff\xfb\x01" in caller.raw     # the door speaks telnet: IAC WILL ECHO
    # The sysop's status bar knows the caller from the drop file.
    assert door.press("f1") and door.wait_screen("John Doe")
    fill(caller, answers_of("John Doe"), enter=b"\r\x00")
    assert door.wait() == 0
    check_record(file_lines(door_dir / "APPLY.TXT"), answers_of("John Doe"))
    assert node_field(door_dir, 3, "SecurityLevel") == "50"
    assert node_field(door_dir, 3, "NodeNr") == "3"
    assert (door_dir / "DOOR32.SYS").read_bytes() == door.drop   # not a file BBSes read back


def test_utf8_caller_on_a_socket_door(door_dir, socket_call):
    """--utf8: the caller's terminal speaks UTF-8; the door still code page 437."""
    door = socket_call("--utf8")
    caller = door.caller
    assert caller.wait_for("hANDLE: ")
    caller.wait_quiet()
    assert "\u00b7".encode() in caller.raw and b"\xfa" not in caller.raw   # the fields' dots, as UTF-8
    for answer in ["Jos\u00e9"] + ANSWERS[1:]:
        caller.send(answer.encode("utf-8"))
        caller.send(b"\r\x00")
    assert door.wait() == 0
    assert "hANDLE   : Jos\u00e9" in file_lines(door_dir / "APPLY.TXT")        # stored as code page 437 82h


def test_serial_door32_handle(door_dir):
    """DOOR32.SYS comm type 1: the handle is the BBS's open serial device (here a pseudo-terminal)."""
    master, slave = os.openpty()
    (door_dir / "DOOR32.SYS").write_bytes(door32(1, slave, name="Serial Sam", node=6))
    door = run(door_dir, "DOOR32.SYS", pass_fds=(slave,))
    caller = Caller(master)
    try:
        assert caller.wait_for("hANDLE: ")
        assert b"\xff\xfb" not in caller.raw    # a serial line: no telnet
        fill(caller, answers_of("Serial Sam"))
        assert door.wait() == 0
        check_record(file_lines(door_dir / "APPLY.TXT"), answers_of("Serial Sam"))
        assert node_field(door_dir, 6, "UserName") == "Serial Sam"
    finally:
        door.kill()
        os.close(slave)
        os.close(master)


def test_enigma_socket_door_connects_back(door_dir):
    """ENiGMA's io: socket: DOOR32.SYS with handle -1, the door connects to {srvPort}."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    (door_dir / "DOOR32.SYS").write_bytes(door32(2, -1, name="Enigma User", level=30, node=5))
    door = run(door_dir, "--line", f"tcp:127.0.0.1:{port}", "DOOR32.SYS")
    listener.settimeout(20)
    accepted, _ = listener.accept()
    listener.close()
    caller = Caller(accepted)
    try:
        assert caller.wait_for("hANDLE: ")
        assert b"\xff" not in caller.raw        # no telnet: ENiGMA has decoded it already
        fill(caller, answers_of("Enigma User"))
        assert door.wait() == 0
        check_record(file_lines(door_dir / "APPLY.TXT"), answers_of("Enigma User"))
        assert node_field(door_dir, 5, "UserName") == "Enigma User"
        assert node_field(door_dir, 5, "SecurityLevel") == "30"
    finally:
        door.kill()
        accepted.close()


def test_local_call_writes_door_sys_back(door_dir):
    """COM0: is the sysop at the console: local mode; DOOR.SYS gets the time and level back."""
    original = door_sys(port="COM0:")
    (door_dir / "DOOR.SYS").write_bytes(original)
    door = run(door_dir, "DOOR.SYS")
    assert door.press("shift-pgup")           # the sysop raises the level by 5
    for answer in answers_of("Jane Roe"):
        assert door.type(answer) and door.press("enter")
    assert door.wait() == 0
    check_record(file_lines(door_dir / "APPLY.TXT"), answers_of("Jane Roe"))
    assert node_field(door_dir, 2, "LocalFlag") == "1"
    minutes = int(node_field(door_dir, 2, "TimeLeft"))
    assert minutes < 30
    after = (door_dir / "DOOR.SYS").read_bytes().split(b"\r\n")
    before = original.split(b"\r\n")
    assert after[14] == b"45"
    assert after[17] == str(minutes * 60).encode() and after[18] == str(minutes).encode()
    assert [line for i, line in enumerate(after) if i not in (14, 17, 18)] == \
           [line for i, line in enumerate(before) if i not in (14, 17, 18)]


# BBSes whose door talks on its standard input and output: where the BBS puts
# the drop file, its recipe's command line (README) with the BBS's codes filled
# in, whether the BBS starts the door in the door's directory, and who the
# caller is.
STDIO_BBSES = {
    "synchronet-standard": ("node3/DORINFO3.DEF", dorinfo(), ["{drop}"], True, 3, "Bob Smith", 60),
    "mystic": ("temp2/DOOR.SYS", door_sys(), ["--dir", "{door}", "--line", "stdio", "{drop}"], False, 2,
               "Jane Roe", 40),
    "enigma-stdio": ("drop/DOOR32.SYS", door32(2, -1, name="Enigma User", level=30, node=5),
                     ["--dir", "{door}", "--line", "stdio", "{drop}"], False, 5, "Enigma User", 30),
    "wwiv": ("temp4/CHAIN.TXT", chain_txt(), ["--dir", "{door}", "--node", "4", "{drop}"], False, 4,
             "Will Wiv", 70),
}


@pytest.mark.parametrize("bbs", STDIO_BBSES)
def test_standard_io_door(door_dir, tmp_path_factory, bbs):
    where, content, recipe, in_door_dir, node, name, level = STDIO_BBSES[bbs]
    bbs_dir = tmp_path_factory.mktemp("bbs")
    drop = bbs_dir / where
    drop.parent.mkdir(parents=True)
    drop.write_bytes(content)
    args = [arg.format(drop=drop, door=door_dir) for arg in recipe]
    to_door, from_bbs = os.pipe()
    to_bbs, from_door = os.pipe()
    door = run(door_dir if in_door_dir else bbs_dir, *args, stdin=to_door, stdout=from_door)
    os.close(to_door)
    os.close(from_door)
    caller = Caller((to_bbs, from_bbs))
    try:
        assert caller.wait_for("hANDLE: ")
        fill(caller, answers_of(name))
        assert door.wait() == 0
        check_record(file_lines(door_dir / "APPLY.TXT"), answers_of(name))
        assert node_field(door_dir, node, "UserName") == name
        assert node_field(door_dir, node, "SecurityLevel") == str(level)
        minutes = int(node_field(door_dir, node, "TimeLeft"))
        after = drop.read_bytes()
        if drop.name == "DOOR.SYS":
            want = content.split(b"\r\n")
            want[17:19] = [str(minutes * 60).encode(), str(minutes).encode()] if minutes != 30 else want[17:19]
            assert after.split(b"\r\n") == want
        else:
            assert after == content
    finally:
        door.kill()
        for fd in (to_bbs, from_bbs):
            os.close(fd)


def test_headless_node_gets_its_console_on_a_socket(door_dir):
    """No terminal and the caller on standard I/O: the sysop's console is a Unix
    socket in the node directory, named on standard error; the sysop looks in, leaves."""
    (door_dir / "DOOR.SYS").write_bytes(door_sys())
    to_door, from_bbs = os.pipe()
    to_bbs, from_door = os.pipe()
    door = run(door_dir, "DOOR.SYS", env={"VPC_CONSOLE": ""}, stdin=to_door, stdout=from_door)
    os.close(to_door)
    os.close(from_door)
    caller = Caller((to_bbs, from_bbs))
    try:
        said = door.proc.stderr.readline().decode()
        path = door_dir / "nodes" / "node2" / "console.sock"
        assert said == f"membrix-run: node 2: the sysop's console is unix:{path}\n"
        assert caller.wait_for("hANDLE: ")
        sysop = SysopTerminal(path)
        sysop.until(lambda rows: "mEMBRiX v1.o4" in rows[0] and any(r.startswith("hANDLE: [") for r in rows))
        sysop.detach()
        fill(caller, answers_of("Jane Roe"))
        assert door.wait() == 0
        check_record(file_lines(door_dir / "APPLY.TXT"), answers_of("Jane Roe"))
        assert not path.exists()
    finally:
        door.kill()
        for fd in (to_bbs, from_bbs):
            os.close(fd)


@pytest.mark.parametrize("name, content, line", [
    ("DOOR32.SYS", door32(2, -1), 2),
    ("DOOR32.SYS", door32(2, 900), 2),
    ("DOOR.SYS", door_sys(level="abc"), 15),
    ("DOOR.SYS", b"".join(door_sys().splitlines(keepends=True)[:20]), 21),
], ids=["door32-handle-gone", "door32-handle-not-passed", "door-sys-bad-level", "door-sys-cut-short"])
def test_a_drop_file_it_cannot_use_is_refused_with_its_line(door_dir, name, content, line):
    (door_dir / name).write_bytes(content)
    result = subprocess.run([RUN, name], cwd=door_dir, capture_output=True, timeout=20,
                            env={**os.environ, "VPC_CONSOLE": "none"})
    assert result.returncode == 2
    message = result.stderr.decode().splitlines()
    assert len(message) == 1 and message[0].startswith(f"membrix-run: {name} line {line}: "), message
    assert not (door_dir / "nodes").exists() and not (door_dir / "APPLY.TXT").exists()   # no door started


@pytest.mark.parametrize("args, says", [
    (["--line", "carrier-pigeon", "DOOR32.SYS"], "--line takes socket, stdio"),
    (["DOOR32.SYS", "--", "-N1"], "the door switch -N1 is not for membrix-run"),
    (["--guest"], "--guest needs the caller's line"),
    (["--node", "256", "DOOR32.SYS"], "--node takes a number 0..255"),
], ids=["line", "node-switch", "guest-without-line", "node-range"])
def test_a_command_line_it_cannot_use_is_refused(door_dir, args, says):
    (door_dir / "DOOR32.SYS").write_bytes(door32(0, 0))
    env = {k: v for k, v in os.environ.items() if not k.startswith("VPC_")}
    result = subprocess.run([RUN, *args], cwd=door_dir, capture_output=True, timeout=20, env=env)
    assert result.returncode == 2
    assert result.stderr.decode().startswith(f"membrix-run: {says}"), result.stderr
    assert not (door_dir / "nodes").exists()


# How the README's recipes start a guest: systemd's Accept=yes hands each
# connection over as standard input, in the door's directory, with
# VPC_COM1=fd:0,telnet; inetd the same, from its own directory, with --dir and --line.
GUEST_STARTS = {
    "systemd": (["--guest"], {"VPC_COM1": "fd:0,telnet"}, True),
    "inetd": (["--guest", "--dir", "{door}", "--line", "fd:0"], {}, False),
}


@pytest.mark.parametrize("start", GUEST_STARTS)
def test_guest_door_serves_three_callers_at_once(door_dir, tmp_path_factory, start):
    recipe, env, in_door_dir = GUEST_STARTS[start]
    cwd = door_dir if in_door_dir else tmp_path_factory.mktemp("inetd")
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    calls = []
    try:
        for number in range(3):
            client = socket.create_connection(("127.0.0.1", port))
            accepted, _ = listener.accept()
            door = run(cwd, *[arg.format(door=door_dir) for arg in recipe], env=env, stdin=accepted.fileno(),
                       name=f"guest{number}")
            accepted.close()
            calls.append((door, client, Caller(client)))
        for _, _, caller in calls:                      # all three are in at once
            assert caller.wait_for("hANDLE: ")
        for number, (_, _, caller) in enumerate(calls):
            fill(caller, answers_of(f"Guest{number}"), enter=b"\r\x00")
        for door, _, _ in calls:
            assert door.wait() == 0
        lines = file_lines(door_dir / "APPLY.TXT")
        for number in range(3):
            assert lines.count(f"hANDLE   : Guest{number}") == 1
        nodes = sorted(int(node_field(door_dir, n, "NodeNr")) for n in (1, 2, 3))
        assert nodes == [1, 2, 3]
        assert {node_field(door_dir, n, "UserName") for n in (1, 2, 3)} == {"Guest"}
    finally:
        listener.close()
        for door, client, _ in calls:
            door.kill()
            client.close()


def door_pid(run_pid, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        children = Path(f"/proc/{run_pid}/task/{run_pid}/children").read_text().split()
        if children:
            return int(children[0])
        time.sleep(0.01)
    raise TimeoutError("membrix-run started no door")


@pytest.mark.parametrize("signo, code", [(signal.SIGTERM, 1), (signal.SIGHUP, 99)], ids=["term", "hup"])
def test_signals_reach_the_door(door_dir, socket_door, signo, code):
    door = socket_door
    assert door.caller.wait_for("hANDLE: ")
    assert door.wait_screen("hANDLE")             # SIGUSR1 passed on: the door dumped its screen
    door_file = door_dir / "nodes" / "node3" / "PCEDOOR.DA0"
    written = door_file.stat().st_mtime_ns
    door.proc.send_signal(signo)
    assert door.wait() == code                    # the door's own end for the signal,
    assert door_file.stat().st_mtime_ns > written   # through its exit chain: the door file written back


def test_terminal_put_back_when_the_door_is_killed(door_dir):
    """A local call started on the sysop's terminal: the console is that terminal (no
    option needed). The door is killed by a signal it cannot catch."""
    (door_dir / "DOOR32.SYS").write_bytes(door32(0, 0))
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VPC_")}
    proc = subprocess.Popen([RUN, "DOOR32.SYS"], cwd=door_dir, env=env,
                            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    screen = Caller(master)
    try:
        assert screen.wait_for("hANDLE: ")
        assert termios.tcgetattr(slave)[3] & termios.ECHO == 0     # the door has it raw
        os.kill(door_pid(proc.pid), signal.SIGKILL)
        assert proc.wait(timeout=20) == 128 + signal.SIGKILL
        assert termios.tcgetattr(slave) == before
        assert screen.wait_for("\x1b[?1049l")                      # out of the alternate screen
    finally:
        if proc.poll() is None:
            proc.kill()
        os.close(slave)
        os.close(master)


# --- what is wrong is said before the caller sees it ---------------------------

def check(directory, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VPC_")}
    return subprocess.run([RUN, *args], cwd=directory, capture_output=True, timeout=20, env=env)


def test_check_passes_on_a_door_directory_that_can_take_calls(door_dir):
    result = check(door_dir, "--check")
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode() == (f"membrix-run: {door_dir} is ready for calls (applications to "
                                      f"{door_dir}/APPLY.TXT, the door {Path(RUN).parent}/membrix)\n")
    assert sorted(p.name for p in door_dir.iterdir()) == ["MEMBRIX.CFG"]   # nothing written


BROKEN_DOOR_DIRS = {
    "no-config": (lambda d: (d / "MEMBRIX.CFG").unlink(),
                  "{d}/MEMBRIX.CFG: cannot read it: No such file or directory: the door cannot start without it"),
    "five-lines": (lambda d: write_config(d, lines=["", "", "", "", ""]),
                   "{d}/MEMBRIX.CFG names no applications file on line 6"),
    "no-applications-directory": (
        lambda d: write_config(d, lines=["", "", "", "", "", "gone\\APPLY.TXT", "", "", "KVT", "", ""]),
        "{d}/MEMBRIX.CFG line 6: the applications file gone\\APPLY.TXT: its directory {d}/gone does not exist"),
}


@pytest.mark.parametrize("case", BROKEN_DOOR_DIRS)
def test_a_broken_door_directory_is_named_before_anything_is_written(door_dir, case):
    breaks, says = BROKEN_DOOR_DIRS[case]
    breaks(door_dir)
    says = "membrix-run: " + says.format(d=door_dir) + "\n"
    (door_dir / "DOOR32.SYS").write_bytes(door32(0, 0))
    before = sorted(p.name for p in door_dir.iterdir())
    result = check(door_dir, "--check")
    assert (result.returncode, result.stderr.decode()) == (1, says)
    result = check(door_dir, "--log", "calls.log", "DOOR32.SYS")
    assert (result.returncode, result.stderr.decode()) == (2, says)
    assert sorted(p.name for p in door_dir.iterdir()) == sorted(before + ["calls.log"])   # no node, no door
    logged = (door_dir / "calls.log").read_text()
    quoted = says[len("membrix-run: "):-1].replace("\\", "\\\\")     # the log's quoting of a backslash
    assert re.fullmatch(r"\S+ node=- user=\"\" line=- exit=2 end=\"refused: " + re.escape(quoted) +
                        r"\" minutes=0\n", logged), logged


def test_a_directory_given_as_the_drop_file_is_refused_in_one_line(door_dir):
    (door_dir / "DROP").mkdir()
    result = check(door_dir, "DROP")
    assert (result.returncode, result.stderr.decode()) == (2, "membrix-run: DROP: is a directory, not a file\n")
    assert not (door_dir / "nodes").exists()


def test_a_refused_connection_is_named_with_its_address(door_dir):
    with socket.create_server(("127.0.0.1", 0)) as probe:
        port = probe.getsockname()[1]          # closed again: nobody listens there now
    (door_dir / "DOOR32.SYS").write_bytes(door32(2, -1))
    door = run(door_dir, "--line", f"tcp:127.0.0.1:{port}", "DOOR32.SYS")
    assert door.wait() == 99
    errors = door.errors.decode().splitlines()
    assert errors[0] == f"membrix: COM1: cannot connect to tcp:127.0.0.1:{port}: Connection refused"
    assert re.fullmatch(r"membrix-run: \S+ node=3 user=\"John Doe\" line=tcp exit=99 end=\"carrier lost\" "
                        r"minutes=\d+", errors[-1]), errors


def test_both_programs_tell_their_version():
    for program in (RUN, str(Path(RUN).parent / "membrix")):
        result = subprocess.run([program, "--version"], capture_output=True, timeout=20)
        assert result.returncode == 0
        assert re.fullmatch(r"membrix(-run \(MEMBRIX\))? \d+\.\d+\.\d+.*\n", result.stdout.decode()), result.stdout
