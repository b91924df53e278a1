#!/usr/bin/env python3
"""Checks that every library includes only headers of itself or of libraries below it.

The order is the OV_LIBRARIES list of the top-level CMakeLists.txt (lowest first). Each quoted or
angled include is resolved against the include folders of every library; one that resolves to a
later library is an upward include. Programs (apps/, tools/) sit above every library. The
library graph the includes draw must also be free of cycles; with a strict order an upward
include is the only way to make one, but the cycle is printed too so that it can be read.

Inside the two libraries that are layered themselves, the sub-folders of src/ and of
include/<library>/ run one way too (FOLDER_ORDER, lowest first; a file at the top of either
counts as the lowest folder): a file may include headers of its own folder or of folders before
it, never after it.

Usage: scripts/check-layers.py [project root, default: the one holding this script]. Exit 0 when
clean, 1 with one line per fault.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inc"}
FOLDER_ORDER = {
    "ov-production": ["", "job", "scheduling", "evaluation", "files", "exchange_source"],
    "ov-export": ["", "job", "document", "batch"],
}


def folder_of(library, rel):
    """The layered sub-folder of a file of `library` (rel: path below libs/<library>/)."""
    parts = rel.split("/")
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    if parts[0] == "include" and len(parts) > 3:
        return parts[2]
    return ""


def folder_faults(root):
    faults = []
    for library, folders in FOLDER_ORDER.items():
        rank = {name: i for i, name in enumerate(folders)}
        base = root / "libs" / library
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            rel = path.relative_to(base).as_posix()
            if path.suffix not in SOURCE_SUFFIXES or not rel.startswith(("src/", "include/")):
                continue
            here = folder_of(library, rel)
            for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                parts = header.split("/")
                if parts[0] == library:
                    there = parts[1] if len(parts) > 2 else ""
                elif rel.startswith("src/") and (base / "src" / header).is_file():
                    there = parts[0] if len(parts) > 1 else ""
                else:
                    continue
                if rank.get(there, 0) > rank.get(here, 0):
                    faults.append(f"libs/{library}/{rel}: includes {header} of {there}/, "
                                  f"above {here or 'the top'}/")
    return faults


def library_order(root):
    text = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"set\(OV_LIBRARIES\s+([^)]*)\)", text)
    if not match:
        sys.exit("check-layers: no OV_LIBRARIES list in CMakeLists.txt")
    return [name for name in match.group(1).split() if (root / "libs" / name).is_dir()]


def unit_of(path, root, units):
    """The deepest unit folder holding path (a library nested in another one)."""
    rel = path.relative_to(root).as_posix()
    best = None
    for unit in units:
        prefix = f"libs/{unit}/"
        if rel.startswith(prefix) and (best is None or len(unit) > len(best)):
            best = unit
    if best is None and (rel.startswith("apps/") or rel.startswith("tools/")):
        return "programs"
    return best


def include_folders(root, unit, units):
    """Every include/ folder of a unit, but not those of a deeper unit nested inside it."""
    base = root / "libs" / unit
    folders = []
    for folder in base.rglob("include"):
        if folder.is_dir() and unit_of(folder, root, units) == unit:
            folders.append(folder)
    return folders


def main():
    default = pathlib.Path(__file__).resolve().parent.parent
    root = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else default
    order = library_order(root)
    rank = {unit: i for i, unit in enumerate(order)}
    rank["programs"] = len(order)
    folders = {unit: include_folders(root, unit, order) for unit in order}

    def owner(header):
        owners = [unit for unit in order if any((f / header).is_file() for f in folders[unit])]
        return owners

    faults = []
    edges = {}
    for top in ("libs", "apps", "tools"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or "node_modules" in path.parts:
                continue
            unit = unit_of(path, root, order)
            if unit is None:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for header in INCLUDE.findall(text):
                owners = owner(header)
                if not owners:
                    continue  # a system header, or one private to the including library
                # A header name found in several libraries resolves as the compiler would see it
                # from the lowest one that can provide it to this unit.
                target = min(owners, key=lambda u: rank[u])
                if target == unit:
                    continue
                edges.setdefault(unit, set()).add(target)
                if rank[target] > rank[unit]:
                    rel = path.relative_to(root).as_posix()
                    faults.append(f"{rel}: includes {header} of {target}, above {unit}")

    faults.extend(folder_faults(root))
    cycle = find_cycle(edges)
    if cycle:
        faults.append("library cycle: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} fault(s)")
        return 1
    print(f"check-layers: {len(order)} libraries, no upward include, no cycle")
    return 0


def find_cycle(edges):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


if __name__ == "__main__":
    sys.exit(main())
