#!/usr/bin/env python3
"""The include structure of the tree, read from the quoted #include lines: knots among units (a source and
its header, by file stem) and includes that run back up.

  scripts/include_survey.py [--check] [ROOT]

A unit knot is units that include each other round a loop. An include runs back up when a header includes
one of a folder above its own whose files include that folder's (a face's header that includes the
umbrella that picks the face). --check exits 1 when there is either."""

import re
import sys
from collections import defaultdict
from pathlib import Path

SOURCES = {".h", ".hpp", ".cpp", ".cc"}
SKIPPED = {"build", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources(root):
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if relative.parts[0] in SKIPPED or path.suffix not in SOURCES or not path.is_file():
            continue
        yield relative


def includes(root, files):
    """file -> the files of the tree it includes (from the root, else beside it)."""
    known = set(files)
    edges = defaultdict(set)
    for file in files:
        text = (root / file).read_text(errors="replace")
        for name in INCLUDE.findall(text):
            for candidate in (Path(name), file.parent / name):
                if candidate in known:
                    edges[file].add(candidate)
                    break
    return edges


def knots(nodes, edges):
    """Strongly connected components of more than one node, each sorted (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return sorted(found)


def grouped(file_edges, key):
    edges = defaultdict(set)
    nodes = set()
    for file, targets in file_edges.items():
        nodes.add(key(file))
        for target in targets:
            nodes.add(key(target))
            if key(target) != key(file):
                edges[key(file)].add(key(target))
    return nodes, edges


def report(kind, found, file_edges, key):
    print(f"{kind} knots: {len(found)}")
    for component in found:
        members = set(component)
        print("  " + " <-> ".join(str(member) for member in component))
        for file, targets in sorted(file_edges.items()):
            for target in sorted(targets):
                if key(file) in members and key(target) in members and key(file) != key(target):
                    print(f"    {file} includes {target}")


def upward(file_edges):
    """(header, included) pairs where the header's folder lies under the included one's, which includes it."""
    below = lambda folder, above: folder != above and above in folder.parents
    down = {(file.parent, target.parent) for file, targets in file_edges.items() for target in targets}
    return sorted((file, target) for file, targets in file_edges.items() if file.suffix != ".cpp"
                  for target in targets if below(file.parent, target.parent) and
                  any(above == target.parent and (folder == file.parent or below(folder, file.parent))
                      for above, folder in down))


def main(arguments):
    check = "--check" in arguments
    rest = [argument for argument in arguments if argument != "--check"]
    root = Path(rest[0]) if rest else Path(__file__).resolve().parent.parent
    files = list(sources(root))
    file_edges = includes(root, files)
    unit = lambda file: file.with_suffix("")
    unit_knots = knots(*grouped(file_edges, unit))
    back_up = upward(file_edges)
    print(f"{len(files)} files, {sum(len(targets) for targets in file_edges.values())} includes of the tree")
    report("unit", unit_knots, file_edges, unit)
    print(f"includes that run back up: {len(back_up)}")
    for file, target in back_up:
        print(f"  {file} includes {target}")
    return 1 if check and (unit_knots or back_up) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
