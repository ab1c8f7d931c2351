#!/usr/bin/env python3
"""Checks that code under src/ only includes headers of its own floor or below.

The floors are read from the "Floors" table of ARCHITECTURE.md (a higher
number is a higher floor; folders on one floor may use each other), and so are
the upward includes that are still waiting to be untied. Fails on any other
upward include, on a file in a folder that has no floor, and on a listed
exception that no longer occurs (so that the list only shrinks).

Usage: check_floors.py SOURCE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"')
FLOOR_ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|")
EXCEPTION_ROW = re.compile(r"^\|\s*`src/([^`]+)`\s*\|\s*`([^`]+)`\s*\|")


def read_architecture(path):
    """The floor of each folder, and the allowed upward includes (file, header)."""
    floors = {}
    exceptions = set()
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                section = line[3:].strip()
                continue
            if section != "Floors":
                continue
            row = FLOOR_ROW.match(line)
            if row:
                for folder in re.findall(r"`([a-z_]+)/`", row.group(2)):
                    floors[folder] = int(row.group(1))
                continue
            row = EXCEPTION_ROW.match(line)
            if row:
                exceptions.add((row.group(1), row.group(2)))
    return floors, exceptions


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    floors, exceptions = read_architecture(os.path.join(root, "ARCHITECTURE.md"))
    if not floors:
        print("ARCHITECTURE.md: no Floors table found")
        return 1
    problems = []
    seen = set()
    src = os.path.join(root, "src")
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            folder = rel.split(os.sep)[0] if os.sep in rel else ""
            if folder not in floors:
                problems.append(f"src/{rel}: folder '{folder}/' has no floor in ARCHITECTURE.md")
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(1) not in floors:
                        continue
                    target = m.group(1)
                    if floors[target] <= floors[folder]:
                        continue
                    header = f"{target}/{m.group(2)}"
                    if (rel, header) in exceptions:
                        seen.add((rel, header))
                        continue
                    problems.append(
                        f"src/{rel}:{number}: includes {header}, floor {floors[target]}"
                        f" above its own {folder}/ (floor {floors[folder]})")
    for rel, header in sorted(exceptions - seen):
        problems.append(f"ARCHITECTURE.md lists src/{rel} -> {header}, which no longer looks up:"
                        " remove it from the list")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(floors)} folders on their floors; {len(seen)} upward includes still listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
