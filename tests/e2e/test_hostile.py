"""Callers and neighbours who mean harm, or just get in the way: a caller who
floods the line and hangs up, another process holding the applications file,
a full disk, another user on the same machine."""

import socket
import time
from pathlib import Path

from harness import TOOLS, Caller, Door, write_config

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

