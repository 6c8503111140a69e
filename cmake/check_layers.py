#!/usr/bin/env python3
"""Refuses includes that run against the layers, and operating-system headers outside the two
layers that may hold them.

Usage: check_layers.py SRC_DIR
A file under SRC_DIR/<layer>/ may include "<other>/..." only when <other> is its own layer or a
lower one; files directly under SRC_DIR (main.cpp) stand above every layer.
"""
import pathlib
import re
import sys

# Lowest first.
LAYERS = ["support", "platform", "core", "newapi", "setup", "install", "shell", "app"]
# Besides the standard library, only these layers may use the system's own headers.
OS_LAYERS = {"platform", "shell"}
OS_HEADER = re.compile(r"(windows|winbase|shlobj|wincred|unistd|fcntl|pwd|spawn|signal|dirent|poll|locale|langinfo)\.h$"
                       r"|^sys/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def check(src: pathlib.Path) -> list[str]:
    problems = []
    rank = {name: i for i, name in enumerate(LAYERS)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src)
        own = rel.parts[0] if len(rel.parts) > 1 else None
        if own is not None and own not in rank:
            problems.append(f"{rel}: folder '{own}' is not a layer (known: {', '.join(LAYERS)})")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == '"':
                target = name.split("/", 1)[0]
                if target not in rank:
                    continue
                if own is not None and rank[target] > rank[own]:
                    problems.append(f"{rel}:{number}: {own} may not include {name} ({target} is a higher layer)")
            elif own is not None and own not in OS_LAYERS and OS_HEADER.search(name):
                problems.append(f"{rel}:{number}: {own} may not include the system header <{name}>; "
                                f"operating-system calls belong in platform/ or shell/")
    return problems


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(sys.argv[1]))
    for p in problems:
        print(f"layer check: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
