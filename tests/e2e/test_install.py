"""The install a sysop makes: cmake --install into a scratch DESTDIR and the
Debian package cpack builds hold the programs (stripped), their man pages, a
sample door directory and the service-manager files, and the installed door
takes a call from a copy of the sample directory."""

import os
import shutil
import socket
import subprocess
from pathlib import Path

import pytest

from harness import BIN, Caller, write_config
from test_application import ANSWERS, check_record, file_lines
from test_membrix_run import fill

BUILD = Path(BIN).parent
PROGRAMS = ["membrix", "membrix-run", "membrix-apps"]
PAGES = [f"share/man/man1/{program}.1" for program in PROGRAMS]
SHARED = ["share/membrix/sample/MEMBRIX.CFG", "share/membrix/sample/DEMO.ANS", "share/membrix/sample/DEMO.ASC",
          "share/membrix/sample/TIMEOUT.ASC", "share/membrix/sample/CHATSTART.ASC",
          "share/membrix/sample/CHATEND.ASC", "share/membrix/sample/LOCKOUT.ASC",
          "share/membrix/systemd/membrix.socket", "share/membrix/systemd/membrix@.service",
          "share/membrix/inetd/membrix.inetd"]
EVERYTHING = [f"bin/{program}" for program in PROGRAMS] + PAGES + SHARED


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, timeout=120, **kwargs)


@pytest.fixture(scope="module")
def staged(tmp_path_factory):
    """cmake --install into a scratch DESTDIR, under /usr as the package has it."""
    stage = tmp_path_factory.mktemp("stage")
    result = run("cmake", "--install", BUILD, "--prefix", "/usr", env={**os.environ, "DESTDIR": str(stage)})
    assert result.returncode == 0, result.stderr
    return stage / "usr"


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """cpack -G DEB, and the package's files unpacked."""
    out = tmp_path_factory.mktemp("package")
    result = run("cpack", "-G", "DEB", "-B", out, cwd=BUILD)
    assert result.returncode == 0, result.stdout + result.stderr
    debs = list(out.glob("membrix_*.deb"))
    assert len(debs) == 1
    return debs[0]


def test_the_install_holds_everything_stripped(staged):
    for path in EVERYTHING:
        assert (staged / path).is_file(), path
    for program in PROGRAMS:
        sections = run("readelf", "-S", "--wide", staged / "bin" / program).stdout.decode()
        assert ".debug_info" not in sections and ".symtab" not in sections, f"{program} is not stripped"
    unit = (staged / "share/membrix/systemd/membrix@.service").read_text()
    assert "ExecStart=/usr/bin/membrix-run --guest" in unit       # where this install put it
    assert "/usr/bin/membrix-run membrix-run --guest" in (staged / "share/membrix/inetd/membrix.inetd").read_text()


def test_man_shows_each_page(staged):
    for page, name in zip(PAGES, PROGRAMS):
        result = run("man", "--warnings", "-l", staged / page, env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "80"})
        assert result.returncode == 0 and result.stderr == b"", result.stderr
        text = result.stdout.decode()
        assert f"{name} - " in text and "EXIT STATUS" in text, text[:300]


def test_the_package_holds_what_the_install_does(package, staged):
    listing = run("dpkg-deb", "-c", package).stdout.decode()
    held = {line.split()[-1] for line in listing.splitlines()}
    for path in EVERYTHING:
        assert f"./usr/{path}" in held, path
    depends = run("dpkg-deb", "-f", package, "Depends").stdout.decode()
    assert "libtelnet" in depends


def test_the_installed_check_passes_on_the_sample_and_names_each_fault(staged, tmp_path):
    run_tool = staged / "bin" / "membrix-run"
    door = tmp_path / "door"
    shutil.copytree(staged / "share/membrix/sample", door)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VPC_")}
    result = run(run_tool, "--check", "--dir", door, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().startswith(f"membrix-run: {door} is ready for calls")
    broken = {
        "no configuration": (lambda: (door / "MEMBRIX.CFG").unlink(), f"{door}/MEMBRIX.CFG: cannot read it"),
        "five lines": (lambda: write_config(door, lines=[""] * 5),
                       f"{door}/MEMBRIX.CFG names no applications file on line 6"),
        "a missing directory": (lambda: write_config(door, lines=["", "", "", "", "", "gone\\APPLY.TXT"]),
                                f"{door}/MEMBRIX.CFG line 6: the applications file gone\\APPLY.TXT: its directory "
                                f"{door}/gone does not exist"),
    }
    for name, (breaks, says) in broken.items():
        shutil.rmtree(door)
        shutil.copytree(staged / "share/membrix/sample", door)
        breaks()
        result = run(run_tool, "--check", "--dir", door, env=env)
        assert result.returncode == 1, name
        assert result.stderr.decode().startswith("membrix-run: " + says), (name, result.stderr)


def test_the_installed_door_takes_a_call_from_the_sample_directory(staged, tmp_path):
    door_dir = tmp_path / "door"
    shutil.copytree(staged / "share/membrix/sample", door_dir)
    bbs_end, door_end = socket.socketpair()
    env = {k: v for k, v in os.environ.items() if not k.startswith("VPC_")}
    env.update(VPC_CONSOLE="none")
    proc = subprocess.Popen([str(staged / "bin" / "membrix-run"), "--guest", "--dir", str(door_dir), "--line",
                             f"fd:{door_end.fileno()}", "--log", str(door_dir / "calls.log")],
                            env=env, pass_fds=(door_end.fileno(),), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    door_end.close()
    caller = Caller(bbs_end)
    try:
        assert caller.wait_for("Welcome! This board takes new members")   # the sample's DEMO
        assert caller.wait_for("hANDLE: ")
        fill(caller, ANSWERS, enter=b"\r\x00")
        assert proc.wait(timeout=60) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        bbs_end.close()
    check_record(file_lines(door_dir / "APPLY.TXT"), ANSWERS)
    assert 'user="Guest" line=fd exit=0 end="normal end"' in (door_dir / "calls.log").read_text()
    apps = run(staged / "bin" / "membrix-apps", cwd=door_dir)
    assert apps.returncode == 0 and ANSWERS[0] in apps.stdout.decode()
