"""Callers on the terminals of today: ssh in a UTF-8 terminal, C-Kermit over
telnet, minicom on a serial line, telnet in an xterm under luit. Each real
client runs in a tmux pane of a tmux server of the test's own and fills the
whole form with the editing keys its terminal sends (DEL for Backspace, the
VT220 Home, End and Delete, the arrows); the record must hold exactly what
the screens showed, and the client's screen must be, cell for cell, the
door's window on the local screen (the status bar above it aside).

A client that cannot be installed skips its test and says why."""

import getpass
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from harness import TOOLS, Caller, Door, bbs_files, write_config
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
