"""The sysops' tool for the BBS files the door reads."""

import os
import subprocess
from pathlib import Path

from harness import TOOLS


def pcefile(*args, check=True):
    result = subprocess.run([str(Path(TOOLS) / "pcefile"), *map(str, args)], capture_output=True)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def test_set_keeps_every_other_byte(tmp_path):
    path = tmp_path / "PCEDOOR.DA0"
    original = os.urandom(1704)
    path.write_bytes(original)
    pcefile("set", path, "UserName=John Doe", "TimeLeft=-2", "BaudRate=0x7080")
    after = path.read_bytes()
    assert after[0:9] == b"\x08John Doe"
    assert after[1317:1319] == b"\xfe\xff"
    assert after[1307:1311] == (0x7080).to_bytes(4, "little")
    changed = [i for i in range(1704) if after[i] != original[i]]
    assert all(i < 9 or 1307 <= i < 1311 or 1317 <= i < 1319 for i in changed)
    assert pcefile("get", path, "timeleft").stdout == b"-2\n"


def test_missing_files_are_created_at_their_record_size(tmp_path):
    pcefile("set", tmp_path / "EXPRESS.CF4", "ComputerTypeNames[2]=Amiga", "CodeColors[1]=\\e[0;37m")
    config = (tmp_path / "EXPRESS.CF4").read_bytes()
    assert len(config) == 15211
    assert config[1264:1270] == b"\x05Amiga"
    assert config[1920:1928] == b"\x07\x1b[0;37m"
    pcefile("set", tmp_path / "CONFER.CFG", "3", "ConferName=Games")
    confer = (tmp_path / "CONFER.CFG").read_bytes()
    assert len(confer) == 3 * 718 and confer[2 * 718:2 * 718 + 6] == b"\x05Games"
    assert pcefile("get", tmp_path / "CONFER.CFG", "3", "ConferName").stdout == b"Games\n"
    pcefile("set", tmp_path / "BBS.DAT", "CallsToday=65535", "TotalCalls=-1")
    assert (tmp_path / "BBS.DAT").read_bytes()[:19] == b"\xff" * 4 + b"\0" * 13 + b"\xff\xff"


def test_dump_prints_every_field_in_code_page_437(tmp_path):
    path = tmp_path / "PCEDOOR.DA1"
    pcefile("set", path, "Location=Zürich", "Comment=tab\\x09here")
    lines = pcefile("dump", path).stdout.decode("utf-8").splitlines()
    assert "Location=Zürich" in lines
    assert "Comment=tab\\x09here" in lines
    assert len(lines) == 43
    assert path.read_bytes()[31:38] == b"\x06Z\x81rich"


def test_refusals(tmp_path):
    path = tmp_path / "PCEDOOR.DA0"
    cases = [
        (["set", path, "NoSuchField=1"], "no field NoSuchField"),
        (["set", path, "TimeLeft=40000"], "takes -32768..32767"),
        (["set", path, "ComPort=x"], "not a number"),
        (["set", tmp_path / "EXPRESS.CF0", "ComputerTypeNames=Amiga"], "needs an index 0..34"),
        (["set", tmp_path / "NOTES.TXT", "A=1"], "cannot tell the kind"),
    ]
    for args, message in cases:
        result = pcefile(*args, check=False)
        assert result.returncode == 2, args
        assert message in result.stderr.decode(), result.stderr
    assert not path.exists() and not (tmp_path / "EXPRESS.CF0").exists()
    assert b"Usage: pcefile" in pcefile("--help").stdout
