"""The sysop's console on the local screen: the status bar and the hot keys.

The door runs with its session files in the BBS directory (written with the
pcefile tool), a virtual clock, and the local keyboard on a pipe; the local
screen is read from its dumps. Keys come as the byte sequences an xterm sends.
"""

import os
import shutil
import socket
import time

import pytest

from harness import BIN, Caller, Door, TmuxPane, bbs_files, door_field, tool, write_config

CLOCK = "2026-12-22T10:00:00"
DIAMOND = "\u2666"   # code page 437 character 4
LINE = "\u2500"      # 196
DOT = "\u00b7"       # 250

DOOR_FIELDS = {
    "UserName": "Ann Example", "Location": "Springfield, OR", "Comment": "Pays in cookies",
    "SecurityLevel": 100, "TimeLeft": 45, "Uploads": 12, "UploadBytes": 2500000, "MsgsPosted": 3,
    "Calls": 77, "Downloads": 7, "DownloadBytes": 1999999, "MsgsReceived": 40,
    "UploadBytesWeek": 123456789, "UploadBytesMonth": 5, "ByteCredit": 2147483647,
    "DownloadBytesWeek": 0, "DownloadBytesMonth": 98765, "FileCredit": -7,
    "BaudRate": 38400, "LockRate": 115200, "TopUploadCps": 1650, "TopDownloadCps": 3300,
    "LastDate": "12-20-26", "FirstDate": "01-02-93", "LastTime": "23:15", "BirthDate": "07-04-70",
    "LocalFlag": 1, "AnsiFlag": 1, "PageLength": 10,
}


def door_file(scratch):
    return scratch / "bbs" / "PCEDOOR.DA0"


def write_session(scratch, **changes):
    (scratch / "bbs").mkdir(exist_ok=True)
    (scratch / "text").mkdir(exist_ok=True)
    fields = {**DOOR_FIELDS, **changes}
    tool("set", door_file(scratch), *(f"{name}={value}" for name, value in fields.items()))
    tool("set", scratch / "bbs" / "EXPRESS.CF0", "BoardName=Kovalent BBS", f"TextDir={scratch / 'text'}/",
         "SysopChatColor=\\e[0;1;33m", "UserChatColor=\\e[0;1;36m")


def door_value(scratch, name):
    return tool("get", door_file(scratch), name).strip()


@pytest.fixture
def scratch(tmp_path):
    write_config(tmp_path)
    write_session(tmp_path)
    return tmp_path


def start(scratch):
    door = Door(scratch, clock=CLOCK)
    assert door.wait_screen("hANDLE"), door.screen()
    return door


def until(door, check, timeout=20):
    """The screen once `check(screen, attributes)` holds (asserting it does in time)."""
    deadline = time.monotonic() + timeout
    while True:
        screen = door.screen()
        attrs = door.attributes() if screen else []
        if screen and check(screen, attrs):
            return screen, attrs
        if time.monotonic() > deadline or door.proc.poll() is not None:
            raise AssertionError("the screen never showed it:\n" + "\n".join(screen))
        time.sleep(0.05)


def bar_starts(door, text):
    return until(door, lambda s, a: s[0].startswith(text))


def form_row(screen):
    return next(i for i, row in enumerate(screen) if row.startswith("hANDLE"))


def test_page_nine_shows_the_title_and_the_kit_from_the_start(scratch):
    door = start(scratch)
    screen, attrs = until(door, lambda s, a: "ZORBEX" in s[1])
    title = " mEMBRiX v1.o4 fOR pC-eXPRESS by quill of KOVALENT!    "
    assert screen[0] == (" " + title.center(84))[:80]
    about = screen[1].rstrip()
    assert len(about) == 77
    assert about.startswith(" " + LINE * 2 + "[ZORBEX") and about.endswith("]" + LINE * 2)
    assert "2.67" in about
    assert attrs[1][4] == "74" and attrs[1][1] == "70"   # the name in red, the rest black on grey
    assert form_row(screen) == 13                         # the door's window starts below the bar
    door.kill()


def test_pages_one_to_eight_show_the_door_record(scratch):
    door = start(scratch)
    door.press("f1")
    screen, attrs = bar_starts(door, " User [")
    assert screen[0][7:37] == "Ann Example".ljust(30)
    assert screen[0][39:69] == "Springfield, OR".ljust(30)
    assert screen[0][72:79] == "Vip [ ]"
    assert screen[1][10:55] == "Pays in cookies".ljust(45)
    assert screen[1][71:79] == "Chat [ ]"
    assert attrs[0][7] == "74" and attrs[0][6] == "70"

    door.press("f2")
    screen, _ = bar_starts(door, " LvL [")
    assert screen[0].rstrip() == " LvL [100] UL(#/Mb) [   12/    2] Posted  [    3] Calls [   77]"
    assert screen[1].rstrip() == " Min [ 45] DL(#/Mb) [    7/    1] Recived [   40] Kill User [ ]"

    door.press("f3")
    screen, _ = bar_starts(door, " UL Week [")
    assert (screen[0][10:21], screen[0][38:49], screen[0][67:78]) == ("  123456789", "          5", " 2147483647")
    assert (screen[1][10:21], screen[1][38:49], screen[1][67:78]) == ("          0", "      98765", "         -7")

    door.press("f4")
    screen, _ = bar_starts(door, " Baud rate")
    assert screen[0].rstrip() == " Baud rate  [38400] Top UL CPS [1650] Lastdate [12-20-26] First date [01-02-93]"
    assert screen[1].rstrip() == " Lock rate [115200] Top DL CPS [3300] Lasttime [23:15] Birthdate  [07-04-70]"

    for key, start_text, also in [
        ("f5", " Alt: [C]hat", "[L]ockout"),
        ("f6", " Shift: [\u2191] Inc Time 1 Min", "[Page Down]"),
        ("f7", " Shift: [Insert] Toggle Vip", "Toggle 25/43/50 Screen Lines Mode"),
        ("f8", " [F1]..[F4] Information", "[F10] Removes The Bar"),
    ]:
        door.press(key)
        screen, _ = bar_starts(door, start_text)
        assert also in screen[1], key
    assert screen[form_row(screen) - 1].strip() == ""   # the form did not move
    door.kill()


def test_f10_removes_the_bar_and_the_cursor_keeps_its_row(scratch):
    door = start(scratch)
    door.press("f5")
    bar_starts(door, " Alt:")
    row = form_row(door.screen())
    door.press("f10")
    screen, attrs = until(door, lambda s, a: s[0].strip() == "" and s[1].strip() == "")
    assert "70" not in attrs[0] + attrs[1]          # cleared in the door's colours, not the bar's
    door.type("Qx")
    screen, _ = until(door, lambda s, a: "Qx" in s[row])
    assert screen[row].startswith("hANDLE: [Qx" + DOT)
    door.press("f1")                                # the bar comes back over the door's text
    screen, _ = bar_starts(door, " User [")
    assert screen[row].startswith("hANDLE: [Qx")
    door.kill()


def test_after_f10_the_door_writes_on_the_bars_rows_again(scratch):
    (scratch / "text" / "CHATSTART").write_bytes(b"Chat begins\r\n")
    door = start(scratch)
    door.press("f10")
    door.press("alt-s")                             # clears the door's window and homes its cursor
    door.press("alt-c")
    until(door, lambda s, a: s[0].startswith("Chat begins"))
    door.press("esc")
    door.press("f5")                                # and the bar comes back over it
    bar_starts(door, " Alt:")
    door.kill()


def test_flags_markers_and_the_door_file_at_exit(scratch):
    door = start(scratch)
    door.press("f1")
    bar_starts(door, " User [")
    door.press("shift-insert")
    _, attrs = until(door, lambda s, a: s[0][77] == DIAMOND)
    assert attrs[0][77] == "FA"                     # blinking light green on grey
    door.press("f2")
    bar_starts(door, " LvL")
    door.press("shift-delete")
    _, attrs = until(door, lambda s, a: s[1][61] == DIAMOND, timeout=30)
    assert attrs[1][61] == "FC"                     # blinking light red
    door.press("insert")                            # without Shift: the line editor's key
    door.press("alt-q")
    assert door.wait() == 1
    assert door_value(scratch, "VipFlag") == "1"
    assert door_value(scratch, "KillFlag") == "1"


@pytest.mark.parametrize("fields, keys, level, minutes", [
    ({}, ["shift-up", "shift-up", "shift-right", "shift-left", "shift-down", "shift-pgup"], "105", "46"),
    ({"SecurityLevel": 253, "TimeLeft": 998}, ["shift-pgup", "shift-pgup", "shift-up", "shift-up"], "255", "999"),
    ({"SecurityLevel": 3}, ["shift-pgdn"], "0", "45"),
    ({"SecurityLevel": 1000}, ["shift-pgdn"], "0", "45"),
    ({"SecurityLevel": 259}, ["shift-pgdn"], "254", "45"),
])
def test_time_and_level_keys_reach_the_door_file(tmp_path, fields, keys, level, minutes):
    write_config(tmp_path)
    write_session(tmp_path, **fields)
    door = start(tmp_path)
    door.press("f2")
    bar_starts(door, " LvL")
    for key in keys:
        door.press(key)
    until(door, lambda s, a: s[0][6:9] == level.rjust(3) and s[1][6:9] == minutes.rjust(3))
    door.press("alt-q")
    assert door.wait() == 1
    assert (door_value(tmp_path, "SecurityLevel"), door_value(tmp_path, "TimeLeft")) == (level, minutes)


def test_time_taken_down_to_nothing_ends_the_call(tmp_path):
    write_config(tmp_path)
    write_session(tmp_path, TimeLeft=3)
    door = start(tmp_path)
    door.press("shift-left")
    assert door.wait() == 0
    assert door_value(tmp_path, "TimeLeft") == "0"
    assert any("Your time limit has expired" in row for row in door.screen())


def test_throw_out_counts_down_and_ends_with_one(scratch):
    door = start(scratch)
    door.press("alt-q")
    assert door.wait() == 1
    screen = door.screen()
    assert any("The Sysop is throwing you out of the door!" in row for row in screen)
    assert any("Standby as control returns to Kovalent BBS" in row for row in screen)
    assert any("5 4 3 2 1 Poff!" in row for row in screen)


def test_hang_up_and_lockout_end_with_zero(tmp_path):
    write_config(tmp_path)
    write_session(tmp_path)
    (tmp_path / "text" / "LOCKOUT").write_bytes(b"You are locked out.\r\n")
    door = start(tmp_path)
    door.press("alt-h")
    assert door.wait() == 0
    assert door_value(tmp_path, "SecurityLevel") == "100"

    door = start(tmp_path)
    door.press("alt-l")
    assert door.wait() == 0
    assert door_value(tmp_path, "SecurityLevel") == "0"
    assert any("You are locked out." in row for row in door.screen())


def test_the_first_garbage_burst_is_the_same_every_run(scratch):
    bursts = []
    for _ in range(2):
        door = start(scratch)
        row = form_row(door.screen())
        door.press("alt-g")
        screen, _ = until(door, lambda s, a: DOT not in s[row][9:17])
        bursts.append(screen[row][9:17])
        door.kill()
    # Codes 39 224 77 93 182 103 68 115, from the generator's state 0.
    assert bursts == ["'\u03b1M]\u2562gDs"] * 2


def test_hot_keys_never_reach_the_application(scratch):
    door = start(scratch)
    for key in ["Q", "f2", "u", "shift-up", "f10", "i", "shift-insert", "shift-home", "f1", "l", "shift-pgdn", "l"]:
        door.press(key)
    screen, _ = until(door, lambda s, a: "Quill" in "".join(s))
    assert any(row.startswith("hANDLE: [Quill" + DOT) for row in screen)
    door.kill()


def test_type_file_prompt(scratch):
    (scratch / "NEWS.TXT").write_bytes(b"".join(b"News line %d\r\n" % n for n in range(1, 16)))
    door = start(scratch)
    door.press("f5")
    bar_starts(door, " Alt:")
    door.press("alt-t")
    screen, attrs = until(door, lambda s, a: "Enter path + filename" in s[0])
    assert screen[0].rstrip() == " " + LINE * 13 + "[ Enter path + filename to display or Esc to quit ]" + LINE * 14
    assert screen[1].rstrip() == " [" + DOT * 76 + "]"
    door.type("NOPE")
    until(door, lambda s, a: s[1].startswith(" [NOPE" + DOT))
    door.press("esc")                               # Esc: nothing shown, the page comes back
    bar_starts(door, " Alt:")
    door.press("alt-t")
    until(door, lambda s, a: "Enter path" in s[0])
    door.type("news.txt")
    door.press("enter")
    screen, _ = until(door, lambda s, a: any("More" in row for row in s))
    assert screen[0].startswith(" Alt:")
    assert any("News line 1" in row for row in screen)
    assert not any("News line 15" in row for row in screen)
    door.press("y")
    until(door, lambda s, a: any("News line 15" in row for row in s))
    door.kill()


def test_chat_in_the_sysops_colour_until_esc(scratch):
    (scratch / "text" / "CHATSTART").write_bytes(b"Chat begins\r\n")
    (scratch / "text" / "CHATEND").write_bytes(b"\r\nChat ends\r\n")
    door = start(scratch)
    door.press("alt-c")
    until(door, lambda s, a: any("Chat begins" in row for row in s))
    door.type("Hi")
    door.press("f2")                                # a hot key in the chat: the bar, nothing typed
    door.type("!")
    screen, attrs = until(door, lambda s, a: any("Hi!" in row for row in s))
    assert screen[0].startswith(" LvL")
    row = next(i for i, r in enumerate(screen) if "Hi!" in r)
    column = screen[row].index("Hi!")
    assert attrs[row][column:column + 3] == ["0E"] * 3   # the sysop's colour: yellow
    door.press("esc")
    until(door, lambda s, a: any("Chat ends" in row for row in s))
    assert door.press("Q")                          # back in the form
    assert door.proc.poll() is None
    door.kill()


def test_screen_lines_switch_between_fifty_and_twenty_five(scratch):
    door = start(scratch)
    door.press("f5")
    bar_starts(door, " Alt:")
    door.press("shift-end")
    screen, _ = until(door, lambda s, a: len([r for r in s if r != ""]) >= 50 and s[0].startswith(" Alt:"))
    assert all(row.strip() == "" for row in screen[2:50])   # the mode change cleared the door's screen
    door.press("shift-end")
    screen, _ = until(door, lambda s, a: len([r for r in s if r != ""]) == 25 and s[0].startswith(" Alt:"))
    door.kill()


# --- with a caller on the line ------------------------------------------------

@pytest.fixture
def call(tmp_path):
    """A remote call on COM1 wired to a socket pair; the test keeps the door's
    end open too, as the BBS that handed it over would."""
    write_config(tmp_path)
    doors = []

    def start(**door_fields):
        bbs = bbs_files(tmp_path / "bbs", **door_fields)
        # A short text directory: a DOS path holds at most 79 characters.
        text = tmp_path / "t"
        text.mkdir(exist_ok=True)
        tool("set", bbs / "EXPRESS.CF0", "SysopChatColor=\\e[0;1;33m", "UserChatColor=\\e[0;1;36m",
             f"TextDir={text}/")
        bbs_end, door_end = socket.socketpair()
        door = Door(tmp_path, clock=CLOCK, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),),
                    bbs_dir=bbs)
        door.line = door_end
        door.caller = Caller(bbs_end)
        door.bbs = bbs
        door.text = text
        doors.append(door)
        assert door.caller.wait_for("hANDLE: ")
        door.caller.wait_quiet()
        return door

    yield start
    for door in doors:
        door.kill()
        door.line.close()


def test_remote_time_level_and_flags_reach_the_door_file(call):
    door = call(SecurityLevel=253, TimeLeft=30)
    for key in ["shift-up", "shift-up", "shift-right", "shift-down", "shift-left", "shift-left",
                "shift-pgup", "shift-pgup", "shift-insert", "shift-delete", "f1", "insert", "up"]:
        door.press(key)
    door.caller.wait_quiet()
    before = bytes(door.caller.raw)
    door.press("alt-q")
    assert door.wait() == 1
    assert any("5 4 3 2 1 Poff!" in row for row in door.screen())
    # The caller's copy up to the count-down only: whether the bytes queued
    # last reach the caller before the port closes is the port's close.
    assert door.caller.wait_for("5 4 3 2 1 "), bytes(door.caller.raw[-300:])
    assert b"The Sysop is throwing you out of the door!" in door.caller.raw[len(before):]
    assert b"Standby as control returns to Test Board" in door.caller.raw
    assert [door_field(door.bbs, name) for name in ("TimeLeft", "SecurityLevel", "VipFlag", "KillFlag")] == \
        ["26", "255", "1", "1"]
    time.sleep(0.2)
    assert not door.caller.closed        # thrown out of the door, not off the line


def test_remote_hot_keys_send_nothing_to_the_caller_but_their_own_output(call):
    door = call()
    door.caller.wait_quiet()
    before = len(door.caller.raw)
    for key in ["f1", "f2", "shift-up", "shift-pgdn", "f10", "f9", "shift-insert", "shift-end", "f5"]:
        door.press(key)
    door.caller.wait_quiet()
    assert len(door.caller.raw) == before
    door.press("shift-home")
    assert door.caller.wait_for("\a")
    assert bytes(door.caller.raw[before:]) == b"\a"
    door.press("alt-g")
    door.caller.wait_quiet()
    assert bytes(door.caller.raw[before + 1:]) == b"'\xe0M]\xb6gDs"   # the first burst after every start


@pytest.mark.parametrize("key, level", [("alt-h", "20"), ("alt-l", "0")])
def test_remote_hang_up_and_lockout_close_the_callers_line(call, key, level):
    door = call()
    (door.text / "LOCKOUT").write_bytes(b"Locked out, sorry.\r\n")
    door.press(key)
    assert door.wait() == 0
    assert door.caller.wait_closed()
    assert door_field(door.bbs, "SecurityLevel") == level
    # The BBS's lockout screen reaches the caller before the line drops.
    assert any("Locked out, sorry." in row for row in door.screen()) == (key == "alt-l")
    assert (b"Locked out, sorry.\r\n" in door.caller.raw) == (key == "alt-l")


def test_remote_chat_shows_both_sides_in_their_colours(call):
    door = call()
    (door.text / "CHATSTART").write_bytes(b"Chat begins\r\n")
    (door.text / "CHATEND").write_bytes(b"\r\nChat ends\r\n")
    caller = door.caller
    sysop_colour, user_colour = b"\x1b[0;1;33m", b"\x1b[0;1;36m"

    # The caller's Esc ends the first chat.
    door.press("alt-c")
    assert caller.wait_for("Chat begins")
    door.press("S")
    assert caller.wait_for("\x1b[0;1;33mS")
    caller.send("u")
    assert caller.wait_for("\x1b[0;1;36mu")
    door.press("f2")                     # a hot key in the chat changes the bar only
    caller.send("\b")
    assert caller.wait_for("\x1b[1D \x1b[0;1;36m\b")
    caller.send("v")
    assert caller.wait_for("\x1b[0;1;36mv")
    screen, attrs = until(door, lambda s, a: any("Sv" in row for row in s))
    assert screen[0].startswith(" LvL")
    row = next(i for i, r in enumerate(screen) if "Sv" in r)
    column = screen[row].index("Sv")
    assert attrs[row][column:column + 2] == ["0E", "0B"]   # the sysop in yellow, the caller in light cyan
    assert "Sv" in "".join(caller.lines())
    caller.send("\x1b")
    assert caller.wait_for("Chat ends")

    # The sysop's Esc ends the second.
    mark = len(caller.raw)
    door.press("alt-c")
    assert caller.wait_for("Chat begins") and caller.raw.count(b"Chat begins") == 2
    door.press("enter")
    door.press("esc")
    caller.wait_quiet()
    assert caller.raw.count(b"Chat ends") == 2
    chat = bytes(caller.raw[mark:])
    assert sysop_colour + b"\r" in chat and sysop_colour + b"\x1b" in chat
    assert user_colour not in chat

    # Back in the form: the caller's keys are answers again.
    caller.type("Quill")
    until(door, lambda s, a: any("Quill" in r for r in s))


def test_remote_typed_file_with_more_prompts(call, tmp_path):
    door = call(PageLength=10)
    (tmp_path / "NEWS.TXT").write_bytes(b"".join(b"News line %d\r\n" % n for n in range(1, 16)))
    door.press("alt-t")
    until(door, lambda s, a: "Enter path" in s[0])
    for ch in "news.txt":
        door.press(ch)
    door.press("enter")
    assert door.caller.wait_for("More")
    assert b"News line 9\r\n" in door.caller.raw and b"News line 10" not in door.caller.raw
    door.caller.send("y")
    assert door.caller.wait_for("News line 15")
    until(door, lambda s, a: s[0].startswith(" ") and "ZORBEX" in s[1])   # the about page is back


# --- in a real terminal ---------------------------------------------------------

@pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")
def test_in_tmux_the_keys_act_and_fifty_lines_show_or_clip(tmp_path):
    write_config(tmp_path)
    write_session(tmp_path, PageLength=0)
    (tmp_path / "L.TXT").write_bytes(b"".join(b"Line %02d\r\n" % n for n in range(1, 61)))
    name = f"membrix-sysop-{os.getpid()}"
    command = (f"cd {tmp_path} && env PCEXPRESS={tmp_path / 'bbs'} VPC_CONSOLE=tty VPC_CLOCK={CLOCK} {BIN}; "
               "echo EXIT=$?; sleep 30")

    terminal = TmuxPane(name, command, rows=55)
    tmux, pane = terminal.run, terminal.until
    try:
        pane(lambda r: any(row.startswith("hANDLE") for row in r) and "ZORBEX" in r[1])
        for keys, shows in [(["F1"], lambda r: r[0].startswith(" User [Ann Example ")),
                            (["S-Up", "S-Up", "S-PPage", "F2"], lambda r: r[0].startswith(" LvL [105]")
                             and r[1].startswith(" Min [ 47]")),
                            (["S-IC", "F1"], lambda r: r[0][77:78] == DIAMOND),
                            (["M-s"], lambda r: not any(row.startswith("hANDLE") for row in r))]:
            for key in keys:
                tmux("send-keys", "-t", name, key)
                time.sleep(0.15)
            pane(shows)
        # 50 lines on a terminal that has room for them.
        tmux("send-keys", "-t", name, "S-End")
        pane(lambda r: r[0].startswith(" User ["))
        tmux("send-keys", "-t", name, "M-t")
        pane(lambda r: "Enter path" in r[0])
        for ch in "L.TXT":
            tmux("send-keys", "-t", name, "-l", ch)
            time.sleep(0.1)
        tmux("send-keys", "-t", name, "Enter")
        rows = pane(lambda r: r[48].startswith("Line 60"))
        assert rows[0].startswith(" User [") and rows[47].startswith("Line 59")
        # Clipped, not scrolled, on a shorter one.
        tmux("resize-window", "-t", name, "-y", "30")
        rows = pane(lambda r: len(r) >= 30 and r[29].startswith("Line 41"))
        assert rows[0].startswith(" User [") and rows[2].startswith("Line 14")
        tmux("send-keys", "-t", name, "M-q")
        pane(lambda r: any("EXIT=1" in row for row in r))
    finally:
        terminal.close()
