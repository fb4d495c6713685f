#!/usr/bin/env python3
"""The layers of the sources, checked from their includes.

Each quoted include is resolved to the file it names: beside the including
file, then under each folder the build puts on the include path (the tree's
root, a top-level folder, an `include/` folder), the longest match of its
path winning. An include that names a file of a room above the including
file's room fails the check, as does one across two rooms of one level.
An angle-bracket include counts where it names a file of the tree (the
recognition library's header); the system's and the outside libraries' are
not looked at.

    python3 scripts/check-layers.py            # the check; exit 1 on a fault
    python3 scripts/check-layers.py --counts   # and the includes between rooms
"""
import os
import re
import sys
from collections import Counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The rooms from the bottom; a room may include its own files and those of
# the rooms below it. Rooms of one level include neither other.
ROOMS = [
    ["Velprav2", "netlocator"],  # the recognition library's stand-in; the
                                 # network locator, which includes no other room
    ["Morvi-1x"],           # the image library
    ["KezVS"],              # the virtual scanners
    ["Platform"],           # the data source's platform layer
    ["Halvo"],              # the data source and its window
    ["stand-ins"],          # simulators, test hosts, outside programs' stand-ins
    ["tools"],
    ["fuzz"],
    ["tests", "bench"],
]

# The data source's core in layers of its own: the TWAIN base, the scanner
# connection over it, the model's source over both.
CORE_LAYERS = ["Halvo/Core/Base", "Halvo/Core/Connection", "Halvo/Core/Source"]

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|inc|mm)$")
INCLUDE = re.compile(r'^[ \t]*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)


def room_of(path):
    top = path.split("/", 1)[0]
    for level, rooms in enumerate(ROOMS):
        if top in rooms:
            return level, top
    return None, None


def sources():
    for top in [r for rooms in ROOMS for r in rooms]:
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, top)):
            dirnames[:] = [d for d in dirnames if not d.startswith(".") and d != "build"]
            for name in filenames:
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(dirpath, name), ROOT)


def resolver(files):
    by_suffix = {}
    for f in files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)

    def resolve(including, name, quoted):
        if not quoted:
            found = by_suffix.get(os.path.normpath(name), [])
            # the system's and outside libraries' headers are not the tree's
            return min(found, key=lambda f: f.count("/")) if "/" not in name and found else (
                name if name in files else None)
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if beside in files:
            return beside
        if name in files:
            return name
        found = by_suffix.get(os.path.normpath(name), [])
        if not found:
            return None
        # Of several files of that name, the one in the including file's own
        # top-level folder, then the one nearest the root.
        own = [f for f in found if f.split("/", 1)[0] == including.split("/", 1)[0]]
        return min(own or found, key=lambda f: f.count("/"))

    return resolve


def core_layer(path):
    for i, layer in enumerate(CORE_LAYERS):
        if path.startswith(layer + "/"):
            return i
    return None


def main():
    counts = "--counts" in sys.argv[1:]
    files = set(sources())
    resolve = resolver(files)
    between = Counter()
    faults = []
    for f in sorted(files):
        with open(os.path.join(ROOT, f), encoding="utf-8", errors="replace") as src:
            text = src.read()
        for m in INCLUDE.finditer(text):
            line_no = text.count("\n", 0, m.start()) + 1
            name = m.group(1) or m.group(2)
            target = resolve(f, name, m.group(1) is not None)
            if target is None:
                continue  # generated in the build tree, or an outside library's
            (lf, rf), (lt, rt) = room_of(f), room_of(target)
            if rf != rt:
                between[(rf, rt)] += 1
                if lf is None or lt is None or lt > lf or (lt == lf and rf != rt):
                    faults.append(f"{f}:{line_no}: {rf}/ includes {target}, of {rt}/ above it or beside it")
            cf, ct = core_layer(f), core_layer(target)
            if cf is not None and ct is not None and ct > cf:
                faults.append(f"{f}:{line_no}: {CORE_LAYERS[cf]} includes {target}, of {CORE_LAYERS[ct]} above it")
    if counts:
        for (a, b), n in sorted(between.items()):
            print(f"{a:>10} -> {b:<10} {n}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"layers: {len(faults)} includes point up or across", file=sys.stderr)
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
