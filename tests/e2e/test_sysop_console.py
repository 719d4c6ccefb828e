"""The sysop's side of a node: keys pasted into the local terminal, and the
console of a headless node over a Unix socket."""

import os
import time

from harness import Door, write_config
from test_application import ANSWERS, check_record, file_lines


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
