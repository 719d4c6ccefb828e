"""The end-to-end tests' scratch space: short, private, and gone after the run.

Every run makes a root of its own, /tmp/mx and eight random letters, and
removes it when the run ends, whatever the tests' outcome; under pytest-xdist
each worker has its part (ROOT/popen-gw3) and each test its own directory in
that (`tmp_path`, ROOT/popen-gw3/test_remote_appl0). The root is in /tmp whatever
TMPDIR says, so that paths are short and of the same length on every machine:
the door's PCEXPRESS directory is a DOS path of at most 66 characters
(membrix-run puts it two levels below the door's directory), a Unix socket's
path has at most 107, and the shell shows its directory in an 80-column
prompt. The programs under test still get the machine's TMPDIR. A run given
--basetemp keeps what it made there, to look at after a failure.
"""

import itertools
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

# A test's directory is named after the first letters of the test: with
# /tmp/mxABCDEFGH/popen-gw14/<16 letters>0/nodes/node2 a PCEXPRESS directory
# has 56 characters or so of its 66.
NAME_LETTERS = 16


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    """Runs before pytest reads --basetemp. An xdist worker is handed its part
    of the controller's root and makes none."""
    if hasattr(config, "workerinput") or config.option.basetemp:
        return
    config.scratch_root = tempfile.mkdtemp(prefix="mx", dir="/tmp")
    config.option.basetemp = config.scratch_root


def pytest_unconfigure(config):
    root = getattr(config, "scratch_root", None)
    if root:
        shutil.rmtree(root, ignore_errors=True)
        if os.path.exists(root):
            print(f"conftest: could not remove all of {root}", file=sys.stderr)


@pytest.fixture
def tmp_path(tmp_path_factory, request):
    """The test's own directory (pytest's would carry 30 letters of its name)."""
    name = re.sub(r"\W", "_", request.node.name)[:NAME_LETTERS]
    return tmp_path_factory.mktemp(name, numbered=True)


def pytest_collection_modifyitems(items):
    """Deals the tests out one file at a time in turn. xdist hands each worker
    a few tests that stand next to each other, and a file's slow tests often
    do: two 15-second tests on one worker made the whole run 30 seconds."""
    files = {}
    for item in items:
        files.setdefault(item.path, []).append(item)
    items[:] = [item for turn in itertools.zip_longest(*files.values()) for item in turn if item is not None]


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_auto_num_workers(config):
    """For -n auto: half as many workers again as there are processors. A
    test spends nearly all its time waiting for the door; more workers than
    this win a second or two and cost memory on a shared machine."""
    return max(2, len(os.sched_getaffinity(0)) * 3 // 2)
