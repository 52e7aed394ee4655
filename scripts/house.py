#!/usr/bin/env python3
"""The house map: which folder of the tree includes which, and its checks.

Reads every #include "..." of the program folders (shared/*, client/*,
server/**, swarm/**, view/**) and prints the folder-level dependency graph,
one line per arrow ("from -> to  includes"), or in Graphviz dot form with
--dot. A platform sub-folder (posix/, windows/) belongs to the folder above
it, as it does in the build.

Then it checks the house:
  - no cycle between folders;
  - no arrow against the layers: shared/ uses nothing above it, client/ and
    server/ use shared/ and themselves, swarm/ also client/session and
    client/world (never client/app), view/ only shared/; inside a program,
    a room uses only the rooms below it;
  - no folder holding more than 25 files (tests/, bench/ and fuzz/ are
    counted here too, though they are no part of the layering).
Every violation is one line on stderr, and the exit status is 1.

  scripts/house.py [--dot] [--sizes] [--allow-oversize FOLDER]... [--root DIR]
"""

import argparse
import os
import re
import sys

PROGRAM_TOPS = ("shared", "client", "server", "swarm", "view")
COUNTED_TOPS = PROGRAM_TOPS + ("tests", "bench", "fuzz")
PLATFORM_FOLDERS = ("posix", "windows")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c", ".cc", ".ipp", ".inc")
MAX_FILES = 25

# What each folder may include besides itself; the longest matching prefix
# rules.
MAY_USE = {
    "shared": ("shared",),
    "client": ("shared", "client"),
    "server": ("shared", "server"),
    "swarm": ("shared", "swarm", "client/session", "client/world"),
    "view": ("shared", "view"),
}

# The rooms of each program from the top down: a room uses only those below
# it (rooms on one line are peers and use neither each other nor anything
# above them).
ROOMS = (
    (("client/app",), ("client/session",), ("client/world",)),
    (("server",), ("server/net",), ("server/session",), ("server/world",),
     ("server/ops",)),
    (("view",), ("view/terminal", "view/svg"), ("view/map",),
     ("view/input",)),
)

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def under(folder, prefix):
    return folder == prefix or folder.startswith(prefix + "/")


def module_of(folder):
    """The folder a file's folder counts as: posix/ and windows/ join their parent."""
    parts = folder.split("/")
    if len(parts) > 1 and parts[-1] in PLATFORM_FOLDERS:
        parts = parts[:-1]
    return "/".join(parts)


def source_files(root, tops):
    for top in tops:
        base = os.path.join(root, top)
        for folder, subfolders, files in os.walk(base):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, target):
    """The tree-relative path an include names, or None if it is no file of the tree."""
    here = os.path.dirname(including)
    candidates = [target, os.path.join(here, target)]
    candidates += [os.path.join(here, platform, target) for platform in PLATFORM_FOLDERS]
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def read_graph(root):
    """{(from, to): (count, first example)} over the program folders, and the folders seen."""
    arrows = {}
    folders = set()
    unresolved = []
    for path in source_files(root, PROGRAM_TOPS):
        source = module_of(os.path.dirname(path))
        folders.add(source)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for line in text:
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1))
                if target is None:
                    unresolved.append(f'{path} includes "{match.group(1)}", no file of the tree')
                    continue
                destination = module_of(os.path.dirname(target))
                if destination == source:
                    continue
                count, example = arrows.get((source, destination), (0, None))
                arrows[(source, destination)] = (count + 1, example or f'{path} includes "{match.group(1)}"')
    return arrows, folders, unresolved


def folder_sizes(root):
    """Files held directly by every folder of the counted tops."""
    sizes = {}
    for top in COUNTED_TOPS:
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders.sort()
            sizes[os.path.relpath(folder, root)] = len(files)
    return sizes


def layer_violations(arrows):
    lines = []
    for (source, destination), (_, example) in sorted(arrows.items()):
        top = source.split("/")[0]
        allowed = MAY_USE.get(top, ())
        if not any(under(destination, prefix) for prefix in allowed):
            lines.append(f"against the layers: {source} -> {destination} ({example})")
            continue
        for rooms in ROOMS:
            rank = {room: level for level, peers in enumerate(rooms) for room in peers}
            source_room, destination_room = room_of(source, rank), room_of(destination, rank)
            if source_room is None or destination_room is None or source_room == destination_room:
                continue
            if rank[destination_room] <= rank[source_room]:
                lines.append(f"against the layers: {source} -> {destination} ({example})")
    return lines


def room_of(folder, rank):
    """The room a folder is part of (a sub-folder belongs to its room), or None."""
    rooms = [room for room in rank if under(folder, room)]
    return max(rooms, key=len) if rooms else None


def cycles(arrows):
    """One cycle of every strongly connected group of folders (Tarjan)."""
    successors = {}
    for source, destination in arrows:
        successors.setdefault(source, []).append(destination)
        successors.setdefault(destination, [])
    for targets in successors.values():
        targets.sort()
    index, low, on_stack, stack, groups = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for next_node in successors[node]:
            if next_node not in index:
                visit(next_node)
                low[node] = min(low[node], low[next_node])
            elif next_node in on_stack:
                low[node] = min(low[node], index[next_node])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(successors):
        if node not in index:
            visit(node)

    found = []
    for group in sorted(groups):
        members = set(group)
        start = group[0]
        # The shortest way back to the start inside the group.
        paths = {start: [start]}
        frontier = [start]
        cycle = None
        while frontier and cycle is None:
            following = []
            for node in frontier:
                for next_node in successors[node]:
                    if next_node == start:
                        cycle = paths[node] + [start]
                        break
                    if next_node in members and next_node not in paths:
                        paths[next_node] = paths[node] + [next_node]
                        following.append(next_node)
                if cycle:
                    break
            frontier = following
        found.append("cycle: " + " -> ".join(cycle))
    return found


def dot(arrows, folders):
    lines = ["digraph house {", "  rankdir=TB;", '  node [shape=box, fontname="monospace"];']
    tops = sorted({folder.split("/")[0] for folder in folders})
    for top in tops:
        lines.append(f'  subgraph "cluster_{top}" {{')
        lines.append(f'    label="{top}/";')
        for folder in sorted(f for f in folders if f.split("/")[0] == top):
            lines.append(f'    "{folder}";')
        lines.append("  }")
    for (source, destination), (count, _) in sorted(arrows.items()):
        lines.append(f'  "{source}" -> "{destination}" [label="{count}"];')
    lines.append("}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description="The folder-level include graph of the tree, and its checks.")
    parser.add_argument("--dot", action="store_true", help="print the graph in Graphviz dot form")
    parser.add_argument("--sizes", action="store_true", help="also print the files every folder holds")
    parser.add_argument("--allow-oversize", action="append", default=[], metavar="FOLDER",
                        help=f"a folder that may still hold more than {MAX_FILES} files (repeatable)")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the tree's top folder (default: the one above this script)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    arrows, folders, unresolved = read_graph(root)
    sizes = folder_sizes(root)

    if args.dot:
        print(dot(arrows, folders))
    else:
        for (source, destination), (count, _) in sorted(arrows.items()):
            print(f"{source} -> {destination}  {count}")
    if args.sizes:
        for folder, count in sorted(sizes.items(), key=lambda item: (-item[1], item[0])):
            if count == 0:
                continue
            print(f"{count:4d} {folder}", file=sys.stderr if args.dot else sys.stdout)

    violations = cycles(arrows) + layer_violations(arrows)
    for folder, count in sorted(sizes.items()):
        if count <= MAX_FILES:
            continue
        if folder in args.allow_oversize:
            print(f"allowed for now: {folder} holds {count} files (at most {MAX_FILES})", file=sys.stderr)
        else:
            violations.append(f"oversize: {folder} holds {count} files (at most {MAX_FILES})")
    for folder in args.allow_oversize:
        if sizes.get(folder, 0) <= MAX_FILES:
            print(f"no longer needed: --allow-oversize {folder} (it holds {sizes.get(folder, 0)}, at most {MAX_FILES})",
                  file=sys.stderr)
    for line in unresolved:
        print(f"note: {line}", file=sys.stderr)
    for line in violations:
        print(line, file=sys.stderr)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
