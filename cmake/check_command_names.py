#!/usr/bin/env python3
"""Checks that the page's command wrappers name exactly the core's list of command names.

Usage: check_command_names.py SOURCE_DIR
The list is src/core/command_names.h; the wrappers are the invoke('name', ...) calls of
ui/src/native/index.ts. (The command table is checked against the list by the compiler.)
"""
import pathlib
import re
import sys


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    header = (root / "src/core/command_names.h").read_text(encoding="utf-8")
    body = header[header.index("kCommandNames"):]
    listed = re.findall(r'"([a-z0-9_]+)"', body[: body.index("};")])
    page = (root / "ui/src/native/index.ts").read_text(encoding="utf-8")
    wrapped = re.findall(r"invoke<[^>]*>\('([a-z0-9_]+)'", page) + re.findall(r"invoke\('([a-z0-9_]+)'", page)
    problems = []
    if len(listed) != len(set(listed)):
        problems.append("src/core/command_names.h lists a name twice")
    for name in sorted(set(listed) - set(wrapped)):
        problems.append(f"ui/src/native/index.ts has no wrapper for the command {name}")
    for name in sorted(set(wrapped) - set(listed)):
        problems.append(f"ui/src/native/index.ts calls {name}, which src/core/command_names.h does not list")
    for p in problems:
        print(f"command names: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
