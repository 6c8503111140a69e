#!/usr/bin/env python3
"""Refuses includes that run against the layers, and operating-system headers outside the two
layers that may hold them.

Usage: check_layers.py GRAPH SRC_DIR
GRAPH is the layer graph the build writes from the layer libraries' declared dependencies
(CMakeLists.txt, generated/layers.txt), one line per layer: "name: dependency dependency...".
A file under SRC_DIR/<layer>/ may include "<other>/..." only when <other> is its own layer or one
its library builds on, directly or through others; files directly under SRC_DIR (main.cpp) stand
above every layer.
"""
import pathlib
import re
import sys

# Besides the standard library, only these layers may use the system's own headers.
OS_LAYERS = {"platform", "shell"}
OS_HEADER = re.compile(r"(windows|winbase|shlobj|wincred|unistd|fcntl|pwd|spawn|signal|dirent|poll|locale|langinfo)\.h$"
                       r"|^sys/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_graph(path: pathlib.Path) -> dict[str, list[str]]:
    graph = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, _, deps = line.partition(":")
        graph[name.strip()] = deps.split()
    return graph


def reachable(graph: dict[str, list[str]]) -> dict[str, set[str]]:
    """Each layer with every layer it builds on, itself included."""
    below = {}

    def visit(name: str, path: tuple[str, ...]) -> set[str]:
        if name in path:
            raise ValueError(f"the layers depend on each other in a circle: {' -> '.join(path + (name,))}")
        if name not in below:
            found = {name}
            for dep in graph.get(name, []):
                found |= visit(dep, path + (name,))
            below[name] = found
        return below[name]

    for name in graph:
        visit(name, ())
    return below


def check(graph: dict[str, list[str]], src: pathlib.Path) -> list[str]:
    problems = []
    allowed = reachable(graph)
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src)
        own = rel.parts[0] if len(rel.parts) > 1 else None
        if own is not None and own not in graph:
            problems.append(f"{rel}: folder '{own}' is not a layer (known: {', '.join(graph)})")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == '"':
                target = name.split("/", 1)[0]
                if target not in graph:
                    continue
                if own is not None and target not in allowed[own]:
                    uses = ", ".join(sorted(allowed[own] - {own})) or "no other layer"
                    problems.append(f"{rel}:{number}: {own} may not include {name} ({own} builds on {uses})")
            elif own is not None and own not in OS_LAYERS and OS_HEADER.search(name):
                problems.append(f"{rel}:{number}: {own} may not include the system header <{name}>; "
                                f"operating-system calls belong in platform/ or shell/")
    return problems


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        problems = check(read_graph(pathlib.Path(sys.argv[1])), pathlib.Path(sys.argv[2]))
    except (OSError, ValueError) as e:
        print(f"layer check: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(f"layer check: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
