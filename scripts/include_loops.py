#!/usr/bin/env python3
"""Prints the include loops of the door's sources and fails when there is one.

A module is a .h/.cpp pair (platform/serial/uart16550.h and .cpp are one
module); module A uses module B when A's header or source includes B's header.
A loop is a strongly connected set of two or more modules: no order of them can
be read bottom up. The folders are checked the same way (kit/input uses
kit/term when a module of the one uses a module of the other), so each floor
has an order of its own folders too; a module at the root of a floor that has
folders counts as a folder of its own there.

    scripts/include_loops.py              # every top folder of the door's code
    scripts/include_loops.py kit platform # only these
    scripts/include_loops.py --graph kit  # the module arrows, one a line

Exit status 0 when there is no loop, 1 when there is one (each is printed).
"""

import argparse
import re
import sys
from collections import defaultdict
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
FLOORS = ["app", "kit", "comm", "platform", "tools"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(floors):
    """Every module under the floors, by its path without the extension."""
    found = set()
    for floor in floors:
        for path in (TOP / floor).rglob("*"):
            if path.suffix in (".h", ".cpp"):
                found.add(str(path.relative_to(TOP).with_suffix("")))
    return found


def arrows(found):
    uses = defaultdict(set)
    for module in found:
        for suffix in (".h", ".cpp"):
            path = TOP / (module + suffix)
            if not path.exists():
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                other = str(Path(target).with_suffix(""))
                if other in found and other != module:
                    uses[module].add(other)
    return uses


def strong_sets(nodes, uses):
    """Tarjan's strongly connected sets of two or more nodes, iteratively."""
    index, low, on_stack, stack, sets = {}, {}, set(), [], []
    counter = 0
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(uses.get(root, ()))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is None:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    members = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        members.append(member)
                        if member == node:
                            break
                    if len(members) > 1:
                        sets.append(sorted(members))
            elif child not in index:
                index[child] = low[child] = counter
                counter += 1
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(uses.get(child, ())))))
            elif child in on_stack:
                low[node] = min(low[node], index[child])
    return sorted(sets)


def parts(found):
    """The part of the floor each module belongs to: its folder, but for a
    module at the root of a floor that has folders (platform/machine,
    platform/short_string), which is a part of its own: such a root holds the
    floor's top (what starts it) beside its bottom (the value types every
    folder uses), and counted as one folder it would be a loop of its own."""
    folder_of = {module: str(Path(module).parent) for module in found}
    with_folders = {str(Path(folder).parent) for folder in folder_of.values()}
    return {module: module if folder in with_folders else folder for module, folder in folder_of.items()}


def folder_arrows(uses, part):
    folders = defaultdict(set)
    for module, targets in uses.items():
        for target in targets:
            a, b = part[module], part[target]
            if a != b:
                folders[a].add(b)
    return folders


def print_loop(kind, members, uses):
    print(f"{kind} loop of {len(members)}:")
    inside = set(members)
    for member in members:
        within = sorted(t for t in uses.get(member, ()) if t in inside)
        print(f"  {member} -> {', '.join(within)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("floors", nargs="*", default=FLOORS)
    parser.add_argument("--graph", action="store_true", help="print the module arrows and stop")
    args = parser.parse_args()
    found = modules(args.floors)
    uses = arrows(found)
    if args.graph:
        for module in sorted(found):
            for target in sorted(uses.get(module, ())):
                print(f"{module} -> {target}")
        return 0
    loops = 0
    for members in strong_sets(found, uses):
        print_loop("module", members, uses)
        loops += 1
    folders = folder_arrows(uses, parts(found))
    for members in strong_sets(set(folders) | {t for ts in folders.values() for t in ts}, folders):
        print_loop("folder", members, folders)
        loops += 1
    if loops:
        print(f"{loops} include loop(s) in {' '.join(args.floors)}")
        return 1
    print(f"no include loop in {' '.join(args.floors)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
