#!/usr/bin/env python3
"""Soak run: many nodes through whole calls into one applications file.

Usage: bench/soak.py [--nodes N] [--rounds R] [--seed S] [path/to/membrix]

N nodes (default 32) each run R calls (default 10) one after the other, all
nodes at once, every call on its own socket pair, all appending to one
applications file. Each call is given a fate at random:

  finish   the caller fills in the whole form (the door ends with 0)
  kill     the door gets SIGKILL at a random moment
  drop     the caller hangs up at a random moment (99)
  hot key  the sysop presses a local key while the caller types: a status page
           or a minute more or less (the call then finishes), or Alt-H (0, no
           record) or Alt-Q (1, no record)

At the end it reads the applications file and checks that it is made of
nothing but whole blocks: every finished call's record, whole, with that
call's answers, once; two separator lines for every call that got as far as
the form (and no more than one pair per call started); that membrix-apps
--json reads back every finished call's answers as its caller typed them and
nothing else; and that every node's door file has its right size (1704 bytes)
after every call. It prints the counts and exits 1 when anything does not add
up.
"""

import argparse
import collections
import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

DOOR_FILE_SIZE = 1704
RECORD_LINES = 59          # the record without the two separator lines before it
SEPARATOR = " "
FATES = ["finish"] * 4 + ["kill", "drop", "hotkey"]
# membrix-apps --json names the seventeen answers so, in the form's order.
ANSWER_NAMES = ["handle", "realName", "address", "zipCode", "homePhone", "applyingFor", "whyMember", "references",
                "yearsModeming", "age", "boards", "QRB", "V0X", "WREN", "MVK", "JTQ", "KVT"]


def answers_for(node, round_):
    """Seventeen answers that name the call, so its record can be found."""
    tag = f"N{node:02}R{round_:03}"
    return [tag, "Soak Caller", "1 Loop Road", "9999", "555-0000", "membership",
            "soak " + tag, "nobody", "1", "99", "the soak board",
            "a", "b", "c", "d", "e", tag[-3:]]


class Node:
    def __init__(self, number, root, applications, rng):
        self.number = number
        self.dir = root / f"node{number:02}"
        self.dir.mkdir()
        # Line 6: the one applications file every node appends to.
        harness.write_config(self.dir, ["", "", "", "", "", str(applications), "", "", "KOVALENT", "", ""])
        self.bbs = self.dir / "bbs"
        self.rng = rng
        self.counts = collections.Counter()
        self.finished = set()      # tags of calls that ended with their record written
        self.formed = 0            # calls that showed the form (their separators are written)
        self.problems = []

    def call(self, round_):
        harness.bbs_files(self.bbs, TimeLeft=60)
        fate = self.rng.choice(FATES)
        caller_end, door_end = socket.socketpair()
        door = harness.Door(self.dir, com1=f"fd:{door_end.fileno()}", pass_fds=(door_end.fileno(),),
                            bbs_dir=self.bbs, name=f"call{round_:03}")
        caller = harness.Caller(caller_end)
        answers = answers_for(self.number, round_)
        expected = {"finish": 0, "kill": -signal.SIGKILL, "drop": 99}
        hotkey = None
        try:
            if fate == "kill":
                time.sleep(self.rng.uniform(0, 1.5))
                door.proc.kill()
            else:
                caller.wait_for("hANDLE: ", timeout=60)
                cut = self.rng.randrange(len(answers)) if fate in ("drop", "hotkey") else None
                for i, answer in enumerate(answers):
                    if i == cut and fate == "drop":
                        caller.hang_up()
                        break
                    if i == cut and fate == "hotkey":
                        hotkey = self.rng.choice(["f1", "f3", "shift-up", "shift-down", "alt-h", "alt-q"])
                        door.press(hotkey)
                        if hotkey in ("alt-h", "alt-q"):
                            break
                    caller.type(answer)
                    caller.send("\r")
            code = door.wait(timeout=120)
        except Exception as error:  # a call that hangs is a finding, not the end of the run
            self.problems.append(f"node {self.number} round {round_} ({fate}): {error!r}")
            door.kill()
            code = None
        finally:
            door_end.close()
            try:
                caller.hang_up()
            except OSError:
                pass
        if fate == "hotkey":
            expected["hotkey"] = {"alt-h": 0, "alt-q": 1}.get(hotkey, 0)
        self.counts[fate] += 1
        # The separator lines go out before the form: a caller who saw it had them written.
        with caller.lock:
            self.formed += b"hANDLE: " in caller.raw
        if code != expected[fate]:
            self.problems.append(f"node {self.number} round {round_} ({fate} {hotkey or ''}): exit {code}")
        if code == 0 and (fate == "finish" or (fate == "hotkey" and hotkey not in ("alt-h", "alt-q"))):
            self.finished.add(answers[0])
        size = (self.bbs / "PCEDOOR.DA0").stat().st_size
        if size != DOOR_FILE_SIZE:
            self.problems.append(f"node {self.number} round {round_} ({fate}): door file of {size} bytes")
        for leftover in self.dir.glob("call*"):
            leftover.unlink()


def record_tag(lines):
    """The tag of the call whose whole record the 59 lines are, or None."""
    handles = [line for line in lines if line.startswith("hANDLE   : ")]
    if len(lines) != RECORD_LINES or len(handles) != 1:
        return None
    tag = handles[0][len("hANDLE   : "):]
    if len(tag) != 7 or not (tag[1:3].isdigit() and tag[4:7].isdigit()):
        return None
    want = test_application.expected_record(answers_for(int(tag[1:3]), int(tag[4:7])))[2:]
    for line, expected in zip(lines, want):
        if (len(line) != expected) if isinstance(expected, int) else (line != expected):
            return None
    return tag


def check_file(path):
    """Separator lines and whole records; anything else is a broken block."""
    lines = path.read_bytes().decode("cp437").split("\r\n") if path.exists() else [""]
    broken = lines.pop() != ""
    separators, records = 0, collections.Counter()
    i = 0
    while i < len(lines):
        if lines[i] == SEPARATOR:
            separators += 1
            i += 1
            continue
        tag = record_tag(lines[i:i + RECORD_LINES])
        if tag is None:
            broken = True
            i += 1
            continue
        records[tag] += 1
        i += RECORD_LINES
    return separators, records, broken


def load_harness():
    """The e2e harness, for the door MEMBRIX_BIN names."""
    global harness, test_application
    import harness  # noqa: E402  (after MEMBRIX_BIN is set)
    import test_application  # noqa: E402  (the record as the door writes it)


def soak(nodes, rounds, seed):
    """Runs the calls; the scratch directory, its applications file and the nodes."""
    load_harness()
    # Short directory names: the applications file's DOS name ends at 79 characters.
    root = Path(tempfile.mkdtemp(prefix="soak-", dir="/tmp"))
    applications = root / "APPLY.TXT"
    nodes = [Node(n, root, applications, random.Random(seed * 1000 + n)) for n in range(nodes)]

    def run(node):
        for round_ in range(rounds):
            node.call(round_)
    threads = [threading.Thread(target=run, args=(node,)) for node in nodes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return root, applications, nodes


def read_back(applications):
    """membrix-apps --json on the file: the answers of each application, by its tag."""
    tool = Path(os.environ.get("MEMBRIX_TOOLS", Path(harness.BIN).parent)) / "membrix-apps"
    result = subprocess.run([str(tool), "--json", str(applications)], capture_output=True, timeout=300)
    if result.returncode != 0:
        return None, f"membrix-apps exit {result.returncode}: {result.stderr.decode(errors='replace')[:300]}"
    read = {}
    for application in json.loads(result.stdout):
        answers = [application[name] for name in ANSWER_NAMES]
        read.setdefault(answers[0], []).append(answers)
    return read, None


def read_back_problems(applications, finished):
    """What membrix-apps reads back that is not what the finished calls' callers typed."""
    read, error = read_back(applications)
    if error:
        return [error]
    problems = []
    if set(read) != finished or any(len(copies) != 1 for copies in read.values()):
        problems.append(f"membrix-apps reads {sum(map(len, read.values()))} applications, {len(finished)} finished")
    for tag, copies in read.items():
        if tag in finished and copies[0] != answers_for(int(tag[1:3]), int(tag[4:7])):
            problems.append(f"membrix-apps reads {tag} as {copies[0]}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nodes", type=int, default=32)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("membrix", nargs="?")
    args = parser.parse_args()
    if args.membrix:
        os.environ["MEMBRIX_BIN"] = os.path.abspath(args.membrix)
        os.environ.setdefault("MEMBRIX_TOOLS", os.path.dirname(os.path.abspath(args.membrix)))
    start = time.monotonic()
    root, applications, nodes = soak(args.nodes, args.rounds, args.seed)
    elapsed = time.monotonic() - start

    separators, records, broken = check_file(applications)
    finished = set().union(*(node.finished for node in nodes))
    formed = sum(node.formed for node in nodes)
    started = args.nodes * args.rounds
    fates = sum((node.counts for node in nodes), collections.Counter())
    problems = [p for node in nodes for p in node.problems]
    if broken:
        problems.append("the applications file holds lines that are no whole block")
    if set(records) != finished or any(n != 1 for n in records.values()):
        problems.append(f"records: {len(records)} in the file, {len(finished)} calls finished")
    if separators % 2 or not formed <= separators // 2 <= started:
        problems.append(f"separator lines: {separators} for {formed} calls that showed the form, {started} started")
    problems += read_back_problems(applications, finished)

    print(f"seed {args.seed}: {args.nodes} nodes x {args.rounds} rounds = {started} calls in {elapsed:.0f} s")
    print("fates: " + ", ".join(f"{fate} {fates[fate]}" for fate in ("finish", "kill", "drop", "hotkey")))
    print(f"records {sum(records.values())} (finished calls {len(finished)}), separator pairs {separators // 2} "
          f"(calls that showed the form {formed}, started {started}), door files {started} checked")
    for problem in problems[:20]:
        print("PROBLEM", problem)
    print("consistent" if not problems else f"{len(problems)} problems")
    if not problems:
        import shutil
        shutil.rmtree(root)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
