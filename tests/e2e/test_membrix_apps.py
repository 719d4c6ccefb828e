"""membrix-apps: the applications file the door wrote, read back for the sysop."""

import csv
import io
import json
import os
import select
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from harness import TOOLS, Door, write_config
from test_application import ANSWERS, fill_form

APPS = str(Path(TOOLS) / "membrix-apps")
NAMES = ["handle", "realName", "address", "zipCode", "homePhone", "applyingFor", "whyMember", "references",
         "yearsModeming", "age", "boards", "QRB", "V0X", "WREN", "MVK", "JTQ", "KVT"]
# What a caller on a code page 437 terminal may type: é is 82h in the file.
TYPED = ["Caf\u00e9 \"Kid\"", *ANSWERS[1:6], "because, well", *ANSWERS[7:16], "k6  "]


def apps(directory, *args, timeout=60):
    return subprocess.run([APPS, *map(str, args)], cwd=directory, capture_output=True, timeout=timeout)


def call(directory, answers):
    """One local call that fills the form."""
    door = Door(directory, name=f"call{time.monotonic_ns()}")
    fill_form(door, answers)
    assert door.wait() == 0


def answers_of(application):
    return [application[name] for name in NAMES]


@pytest.fixture
def door_dir(tmp_path):
    write_config(tmp_path)
    return tmp_path


def test_every_application_of_a_soak_run_reads_back_as_typed():
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
    import soak
    root, applications, nodes = soak.soak(nodes=8, rounds=3, seed=18)
    try:
        finished = set().union(*(node.finished for node in nodes))
        assert finished, "no call of the soak finished"
        read, error = soak.read_back(applications)
        assert error is None
        assert sorted(read) == sorted(finished)
        for tag, copies in read.items():
            assert copies == [soak.answers_for(int(tag[1:3]), int(tag[4:7]))], tag
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_list_show_and_csv_of_what_the_door_wrote(door_dir):
    call(door_dir, TYPED)
    call(door_dir, ANSWERS)
    listed = apps(door_dir)                                 # the file MEMBRIX.CFG names
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout.decode().splitlines() == [
        f"   1  line 3      Caf\u00e9 \"Kid\" ({TYPED[1]}): {TYPED[5]}",
        f"   2  line 64     {ANSWERS[0]} ({ANSWERS[1]}): {ANSWERS[5]}"]
    shown = apps(door_dir, "--show", 2).stdout.decode()
    assert shown.startswith(f"application 2, line 64 of {door_dir}/APPLY.TXT, for KOVALENT\n")
    assert f"  boards visited : {ANSWERS[10]}\n" in shown
    rows = list(csv.reader(io.StringIO(apps(door_dir, "--csv").stdout.decode(), newline="")))
    assert rows[0] == ["line", "group", *NAMES]
    assert rows[1] == ["3", "KOVALENT", *TYPED]
    assert rows[2] == ["64", "KOVALENT", *ANSWERS]
    assert [answers_of(a) for a in json.loads(apps(door_dir, "--json").stdout)] == [TYPED, ANSWERS]
    assert apps(door_dir, "--show", 3).returncode == 2


def test_a_damaged_record_is_named_by_its_line(door_dir):
    call(door_dir, ANSWERS)
    path = door_dir / "APPLY.TXT"
    whole = path.read_bytes()
    path.write_bytes(whole + whole.replace(b"yOUR aGE      : ", b"your age: "))
    result = apps(door_dir, "--json", path)
    assert result.returncode == 1
    assert result.stderr.decode() == (f"membrix-apps: {path} line 64: a damaged application: line 39 of the record "
                                      "should read \"yOUR aGE      : ...\"\n")
    assert [answers_of(a) for a in json.loads(result.stdout)] == [ANSWERS]


def test_follow_prints_each_new_application_as_a_node_appends_it(door_dir):
    call(door_dir, ANSWERS)                                  # already there: not printed again
    follower = subprocess.Popen([APPS, "--follow", "--json"], cwd=door_dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    try:
        time.sleep(0.5)
        for answers in (TYPED, [a.upper() for a in ANSWERS]):
            call(door_dir, answers)
            ready, _, _ = select.select([follower.stdout], [], [], 20)
            assert ready, "membrix-apps --follow printed nothing"
            assert answers_of(json.loads(follower.stdout.readline())) == answers
    finally:
        follower.terminate()
        follower.wait(timeout=20)
    assert follower.stderr.read() == b""
