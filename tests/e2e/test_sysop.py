"""The sysop's console on the local screen: the status bar and the hot keys.

The door runs with its session files in the BBS directory (written with the
pcefile tool), a virtual clock, and the local keyboard on a pipe; the local
screen is read from its dumps. Keys come as the byte sequences an xterm sends.
"""

import time

import pytest

from harness import Door, tool, write_config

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
