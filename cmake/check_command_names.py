#!/usr/bin/env python3
"""Checks that the page's command map names exactly the core's list of command names.

Usage: check_command_names.py SOURCE_DIR
The list is src/core/command_names.h; the map is `export const COMMANDS = {` in
ui/src/native/commands.ts, one entry a line (`  name: command(...)`), up to its closing `};`.
The page calls commands only through that map (TypeScript refuses any other name), and the
compiler checks the core's command table against the list.
"""
import pathlib
import re
import sys

MAP = "ui/src/native/commands.ts"


def listed_names(root):
    header = (root / "src/core/command_names.h").read_text(encoding="utf-8")
    body = header[header.index("kCommandNames"):]
    return re.findall(r'"([a-z0-9_]+)"', body[: body.index("};")])


def mapped_names(root):
    """The keys of COMMANDS; None when the map cannot be found."""
    lines = (root / MAP).read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index("export const COMMANDS = {")
        end = lines.index("};", start)
    except ValueError:
        return None
    names = []
    for line in lines[start + 1 : end]:
        # Entries sit at two spaces; deeper lines continue an entry.
        found = re.match(r"  ([A-Za-z0-9_$]+)\s*:", line)
        if found:
            names.append(found.group(1))
    return names


def problems(root):
    listed = listed_names(root)
    mapped = mapped_names(root)
    if mapped is None:
        return [f"{MAP} holds no `export const COMMANDS = {{` ... `}};` block"]
    found = []
    for where, names in (("src/core/command_names.h", listed), (MAP, mapped)):
        for name in sorted({n for n in names if names.count(n) > 1}):
            found.append(f"{where} lists {name} twice")
    for name in sorted(set(listed) - set(mapped)):
        found.append(f"{MAP} has no entry for the command {name}")
    for name in sorted(set(mapped) - set(listed)):
        found.append(f"{MAP} maps {name}, which src/core/command_names.h does not list")
    if len(set(listed)) != 27:
        found.append(f"src/core/command_names.h lists {len(set(listed))} names, not the 27 commands")
    return found


def main() -> int:
    found = problems(pathlib.Path(sys.argv[1]))
    for p in found:
        print(f"command names: {p}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
