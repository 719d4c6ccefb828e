"""The door's one pass as a local sysop sees it: form, answers, applications file."""

import os
import re
import threading

import pytest

import harness
from harness import CONFIG_LINES, Door, write_config

ANSWERS = [
    "Quill", "John Q. Public", "12 Main Street", "1234", "555-1234", "membership",
    "I like apply doors", "Hacker/KVT", "12", "34", "The Pit, Sector 7",
    "q1", "v2", "w3", "m4", "j5", "k6",
]

FIELD_LABELS = ["hANDLE   : ", "rEAL nAME: ", "aDDRESS  : ", "ziP cODE : ", "hOMEPHONE: "]


def expected_record(answers, group="KOVALENT"):
    """The record's lines; None stands for artwork whose content is free (its width is checked)."""
    a = answers
    return [" ", " ",
            " " * 33 + "KOVALENT pRESENTS!", "", *[76] * 8, "", "",
            " " * 22 + '"THE APPLY PROGRAM FOR EVERY GROUP"', "", "", 64, 55, "", "", "",
            "[HERE iS ANOTHER FOOL APPLYiNG FOR " + group + "]", "",
            *[label + value for label, value in zip(FIELD_LABELS, a[:5])], "",
            "wHAT aRE yOU aPPLYiNG fOR:", "# " + a[5], "",
            "wHY dO yA wANNA bECOME a mEMBER?:", "# " + a[6], "",
            "nAME sOME rEFERENCES:", "# " + a[7], "",
            "yEARS mODEMiNG: " + a[8], "yOUR aGE      : " + a[9], "",
            "nAME sOME bOARDS yOU viSiT:", "#: " + a[10], "", "",
            "wHAT dO tHESE eXPRESiONS sTAND fOR:", "",
            *[tag + a[11 + i] for i, tag in enumerate(["QRB  : ", "V0X  : ", "WREN : ", "MVK  : ", "JTQ  : ", "KVT  : "])],
            "", "", "", "", 78, 78, 78]


def check_record(lines, answers, group="KOVALENT"):
    expected = expected_record(answers, group)
    assert len(lines) == len(expected) == 61
    for number, (line, want) in enumerate(zip(lines, expected), start=1):
        if isinstance(want, int):
            assert len(line) == want, f"line {number}: {line!r}"
        else:
            assert line == want, f"line {number}"


def fill_form(door, answers):
    for answer in answers:
        assert door.type(answer)
        assert door.press("enter")


def file_lines(path):
    data = path.read_bytes()
    assert data.endswith(b"\r\n")
    return data.decode("cp437").split("\r\n")[:-1]


@pytest.fixture
def scratch(tmp_path):
    write_config(tmp_path)
    return tmp_path


def test_complete_application_appends_the_record(scratch):
    (scratch / "APPLY.TXT").write_bytes(b"earlier application\r\n")
    door = Door(scratch)
    fill_form(door, ANSWERS)
    assert door.wait() == 0
    lines = file_lines(scratch / "APPLY.TXT")
    assert lines[0] == "earlier application"
    check_record(lines[1:], ANSWERS)
    screen = door.screen()
    assert any("KVT bRiNGS yOU tHiS eXCELLENT aPPLY dOOR!!.." in row for row in screen)


def test_two_calls_and_an_end_of_file_mark(scratch):
    (scratch / "APPLY.TXT").write_bytes(b"old\r\n\x1a")
    for answers in (ANSWERS, [""] * 17):
        door = Door(scratch)
        fill_form(door, answers)
        assert door.wait() == 0
    lines = file_lines(scratch / "APPLY.TXT")
    assert lines[0] == "old"   # the mark is gone: appending began at it
    check_record(lines[1:62], ANSWERS)
    check_record(lines[62:], [""] * 17)
    assert "hANDLE   : " in lines[62:]   # an empty answer leaves the label alone


def test_form_layout_on_the_local_screen(scratch):
    door = Door(scratch)
    assert door.wait_screen("hANDLE: [")
    screen = door.wait_for_key_wait()
    attrs = door.attributes()
    top = next(i for i, row in enumerate(screen) if row.startswith("hANDLE: ["))
    offset = top - 11       # rows of the form are counted inside the door's window
    assert offset in (0, 2)
    dot = "\u00b7"
    rows = {
        12: "hANDLE: [" + dot * 28 + "] rEALNAME: [" + dot * 29 + "]",
        13: "aDDRESS: [" + dot * 27 + "] ziPCODE: [" + dot * 4 + "] hOMEPHONE: [" + dot * 12 + "]",
        14: "wHAT aRE yOU aPPLYiNG fOR: [" + dot * 51 + "]",
        15: "wHY dO yOU wANNA bECOME a mEMBER?: [" + dot * 43 + "]",
        16: "nAME sOME rEFERENCES: [" + dot * 56 + "]",
        17: "yEARS mODEMiNG: [" + dot * 2 + "]  aGE: [" + dot * 2 + "]" + " " * 49,
        18: "nAME sOME bOARDS yOU viSiT: [" + dot * 50 + "]",
        19: "sAY wHAT tHiS eXPRESiONS sTAND fOR:" + " " * 45,
        20: "QRB: [" + dot * 17 + "]  V0X: [" + dot * 17 + "]  WREN: [" + dot * 17 + "]   ",
        21: "MVK: [" + dot * 17 + "]  JTQ: [" + dot * 17 + "]  KVT:  [" + dot * 17 + "]   ",
    }
    for row, text in rows.items():
        assert screen[row - 1 + offset].startswith(text), f"row {row}"
    # Labels in light blue (9), boxes in dark grey (8), on black.
    row12 = attrs[11 + offset]
    assert [int(row12[i], 16) for i in (0, 7)] == [0x09, 0x09]      # "hANDLE: "
    assert [int(row12[i], 16) for i in (8, 37, 49, 50, 79)] == [0x08] * 5   # brackets, a dot
    assert int(row12[38], 16) == 0x09                                # " rEALNAME: "
    assert int(row12[9], 16) == 0x07    # the field being edited shows its dots in light grey
    door.kill()


def test_answers_are_redrawn_translated_but_stored_as_typed(scratch):
    answers = ["|09blue", "@X0Fat", "@USERNAME@"] + [""] * 14
    door = Door(scratch)
    fill_form(door, answers)
    assert door.wait() == 0
    lines = file_lines(scratch / "APPLY.TXT")
    assert lines[2 + 22:2 + 25] == ["hANDLE   : |09blue", "rEAL nAME: @X0Fat", "aDDRESS  : @USERNAME@"]


def test_call_ended_during_the_form_leaves_the_two_separator_lines(scratch):
    door = Door(scratch)
    assert door.type("half an answ")
    assert door.wait_screen("half an answ")
    door.proc.terminate()
    door.wait()
    assert file_lines(scratch / "APPLY.TXT") == [" ", " "]


def test_missing_configuration(tmp_path):
    (tmp_path / "bbs").mkdir()
    door = Door(tmp_path)
    assert door.wait() == 104
    out = door.output.decode("cp437")
    assert re.fullmatch(r"\\MEMBRIX\.CFG not foundRuntime error 104 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n", out)
    assert list((tmp_path / "bbs").iterdir()) == []
    # The BBS's log gets the file looked for, with its directory, and why.
    assert door.errors.decode().splitlines() == [
        f"membrix: {tmp_path}/MEMBRIX.CFG: File not found: the door cannot start without it"]


def test_configuration_without_an_applications_path(tmp_path):
    write_config(tmp_path, lines=["", "", "", ""])
    door = Door(tmp_path)
    assert door.wait() == 3
    assert "no applications file" in door.output.decode("cp437")


def test_configuration_lines_are_kept_as_they_stand(tmp_path):
    long = "x" * 300
    lines = ["1", "2", "3", long, "5", "APPLY.TXT", "7", "8", "KVT  ", "10", "11", "twelfth", "13"]
    write_config(tmp_path, lines=lines)
    door = Door(tmp_path)
    fill_form(door, [""] * 17)
    assert door.wait() == 0
    lines = file_lines(tmp_path / "APPLY.TXT")
    assert "[HERE iS ANOTHER FOOL APPLYiNG FOR KVT  ]" in lines


def test_applications_file_in_a_missing_directory(tmp_path):
    write_config(tmp_path, lines=CONFIG_LINES[:5] + ["nowhere/APPLY.TXT"] + CONFIG_LINES[6:])
    door = Door(tmp_path, env={"VPC_END_NOTE": str(tmp_path / "end"), "PCEXPRESS": ""})   # a local call
    code = door.wait()
    screen = "\n".join(door.screen())
    assert code == 0
    assert re.search(r"  DOS ERROR: Path not found at [0-9A-F]{4}:[0-9A-F]{4}", screen)
    # The report ends the call normally for the BBS; its log still learns what failed.
    errors = door.errors.decode().splitlines()
    assert errors[0] == (f"membrix: the applications file nowhere/APPLY.TXT ({tmp_path}/nowhere/APPLY.TXT) "
                         "cannot be opened: Path not found")
    assert re.fullmatch(r"membrix: run-time error 3 \(DOS ERROR: Path not found\) at [0-9A-F]{4}:[0-9A-F]{4}",
                        errors[1])
    assert len(errors) == 2
    # The end note a tool that ran the door reads: the exit code, then how it ended.
    assert (tmp_path / "end").read_text() == "0 " + errors[1][len("membrix: "):] + "\n"


def test_two_nodes_finishing_at_once_leave_two_whole_records(scratch):
    other = [answer.upper() for answer in ANSWERS]
    doors = [Door(scratch, name="node1"), Door(scratch, name="node2")]
    for door, answers in zip(doors, (ANSWERS, other)):
        fill_form(door, [""] * 10)
        assert door.type("x" * 50)          # a long line in the boards field
        assert door.press("enter")
        fill_form(door, answers[11:16])
        assert door.type(answers[16])
    # The last Enter of both callers at the same moment.
    threads = [threading.Thread(target=door.press, args=("enter",)) for door in doors]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [door.wait() for door in doors] == [0, 0]
    lines = file_lines(scratch / "APPLY.TXT")
    assert lines[:4] == [" "] * 4
    records = [lines[4:63], lines[63:]]
    quiz_lines = sorted(record[46] for record in records)
    assert quiz_lines == sorted("QRB  : " + answers[11] for answers in (ANSWERS, other))
    for record in records:
        answers = ANSWERS if record[46] == "QRB  : " + ANSWERS[11] else other
        check_record([" ", " "] + record, [""] * 10 + ["x" * 50] + answers[11:])


def test_nodes_starting_at_once_on_a_new_applications_file_each_leave_their_lines(scratch, monkeypatch):
    # No applications file yet, and every node creates it in the same moment:
    # none may start it afresh under another's separator lines. The doors wait
    # at a gate (a FIFO) and are let go together, so their start-ups overlap.
    gate = scratch / "gate"
    os.mkfifo(gate)
    wrapper = scratch / "gated-membrix"
    wrapper.write_text(f'#!/bin/sh\nread go < "{gate}"\nexec "{harness.BIN}" "$@"\n')
    wrapper.chmod(0o755)
    monkeypatch.setattr(harness, "BIN", str(wrapper))
    release = os.open(gate, os.O_RDWR)   # held open: a door that opens the gate late still gets its line
    doors = [Door(scratch, name=f"node{n}") for n in range(12)]
    try:
        os.write(release, b"go\n" * len(doors))
        for door in doors:
            assert door.wait_screen("hANDLE: [")
    finally:
        for door in doors:
            door.kill()
        os.close(release)
    assert file_lines(scratch / "APPLY.TXT") == [" "] * 24
