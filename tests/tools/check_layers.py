#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher floor than its own.

    check_layers.py [ROOT]

The floors are read from the table under "## Floors" in ROOT/ARCHITECTURE.md: one row per
floor, its number first, then the folders on it in backticks. A file may include headers of
its own floor and of lower floors. The includes that ran upwards when the floors were written
down are listed in tests/tools/layers_known.txt ("FILE -> INCLUDE" per line); they are
reported as known, and any other upward include fails the check. A subfolder listed in the
table is a folder of its own: a file belongs to the deepest listed folder that holds it. A
listed folder that does not exist fails the check too. A listed include that is gone
fails the check as well: the list only shrinks, and an entry that no longer runs upwards
would otherwise let the include come back unnoticed.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
FLOOR_ROW = re.compile(r"^\|\s*(\d+)\s*\|(.*)$")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def read_floors(root):
    floors, in_section = {}, False
    with open(os.path.join(root, "ARCHITECTURE.md")) as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == "## Floors"
                continue
            m = FLOOR_ROW.match(line) if in_section else None
            if m:
                # the folders are the backticked names of the row's second cell
                cell = m.group(2).split("|")[0]
                for folder in re.findall(r"`([^`]+)`", cell):
                    floors[folder.rstrip("/")] = int(m.group(1))
    if not floors:
        sys.exit("check_layers: no floor table under '## Floors' in ARCHITECTURE.md")
    return floors


def folder_of(path, floors):
    """The floor folder a repository path belongs to: the longest listed prefix."""
    best = None
    for folder in floors:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def upward_includes(root, floors):
    found = []
    for folder in sorted(floors):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                own = folder_of(path, floors)
                if own != folder:
                    continue  # a deeper listed folder owns it and is walked itself
                with open(os.path.join(root, path), errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = folder_of(m.group(1), floors)
                        if target and floors[target] > floors[own]:
                            found.append("%s -> %s" % (path, m.group(1)))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    floors = read_floors(root)
    # A misspelt or moved folder would otherwise leave its files on the floor of the folder
    # above it, or unchecked.
    missing = sorted(f for f in floors if not os.path.isdir(os.path.join(root, f)))
    for folder in missing:
        print("check_layers: ERROR: the floor table names a folder that does not exist: %s" % folder)
    known_path = os.path.join(root, "tests", "tools", "layers_known.txt")
    known = set()
    if os.path.exists(known_path):
        with open(known_path) as f:
            known = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    found = upward_includes(root, floors)
    new = [x for x in found if x not in known]
    gone = sorted(known - set(found))
    for x in gone:
        print("check_layers: ERROR: no longer upward, remove it from layers_known.txt: %s" % x)
    print("check_layers: %d folders on %d floors; %d known upward includes, %d new" %
          (len(floors), len(set(floors.values())), len(found) - len(new), len(new)))
    for x in new:
        print("check_layers: ERROR: include from a lower floor to a higher one: %s" % x)
    return 1 if new or gone or missing else 0


if __name__ == "__main__":
    sys.exit(main())
