#!/usr/bin/env python3
"""Checks the generator's include graph: python3 layout_check.py SOURCE_DIR.

The generator's folders are rooms in layers, each using only its own layer
and those below: engine, then search, then run; above run terminal and web
stand side by side (each may use engine, search and run, neither the
other); the wiring at the top (generator/ itself: main.cpp and the
supervisor) may use them all. A facility is a header and its source
(FOLDER/NAME.h and FOLDER/NAME.cpp); no facility may reach itself through
includes. Prints every fault and exits 1 if there is one; with --graph
prints the edges between facilities.
"""
import os
import re
import sys

# Each room's level; rooms on one level stand side by side and do not
# include each other.
LEVELS = {"engine": 0, "search": 1, "run": 2, "terminal": 3, "web": 3, "": 4}
INCLUDE = re.compile(r'^\s*#\s*include\s+"generator/([^"]+)"', re.M)


def facility(path):
    folder, _, name = path.rpartition("/")
    return folder, name.rsplit(".", 1)[0]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    base = os.path.join(root, "generator")
    edges = {}
    faults = []
    for dirpath, _, files in os.walk(base):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), base).replace(os.sep, "/")
            folder, stem = facility(rel)
            if folder not in LEVELS:
                faults.append(f"generator/{rel}: folder '{folder}' is not one of the rooms")
                continue
            source = open(os.path.join(dirpath, name), encoding="utf-8").read()
            for target in INCLUDE.findall(source):
                to_folder, to_stem = facility(target)
                if to_folder not in LEVELS:
                    faults.append(f"generator/{rel}: includes generator/{target} from outside the rooms")
                    continue
                if LEVELS[to_folder] > LEVELS[folder]:
                    faults.append(f"generator/{rel}: includes generator/{target} from a higher room")
                elif LEVELS[to_folder] == LEVELS[folder] and to_folder != folder:
                    faults.append(f"generator/{rel}: includes generator/{target} from a room beside its own")
                if (to_folder, to_stem) != (folder, stem):
                    edges.setdefault((folder, stem), set()).add((to_folder, to_stem))
    # Circles: a depth-first walk that meets a facility still on its path.
    state = {}
    path = []

    def walk(node):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                circle = path[path.index(nxt):] + [nxt]
                faults.append("circle: " + " -> ".join("/".join(filter(None, n)) for n in circle))
            elif nxt not in state:
                walk(nxt)
        path.pop()
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            walk(node)
    if "--graph" in sys.argv:
        for node in sorted(edges):
            for nxt in sorted(edges[node]):
                print("/".join(filter(None, node)), "->", "/".join(filter(None, nxt)))
    for fault in faults:
        print(fault)
    print(f"layout: {sum(len(v) for v in edges.values())} includes between facilities, {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
