"""The build's command-name check against copies of the real list and map, each changed one way."""

import pathlib
import shutil
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "cmake"))
import check_command_names  # noqa: E402

HEADER = "src/core/command_names.h"
MAP = check_command_names.MAP


class CommandNameCheckTest(unittest.TestCase):
    def tree(self, change_map=lambda s: s, change_header=lambda s: s):
        root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, root)
        for path, change in ((HEADER, change_header), (MAP, change_map)):
            (root / path).parent.mkdir(parents=True)
            (root / path).write_text(change((ROOT / path).read_text(encoding="utf-8")), encoding="utf-8")
        return root

    def test_the_real_tree_passes(self):
        self.assertEqual(check_command_names.problems(self.tree()), [])

    def test_refusals(self):
        entry = "  remove_skill: command(v.object({ id: text }), nothing),\n"
        cases = [
            ("an entry missing", lambda s: s.replace(entry, ""), None,
             f"{MAP} has no entry for the command remove_skill"),
            ("a name the core lacks", lambda s: s.replace(entry, entry + "  remove_skills: command(none, nothing),\n"),
             None, f"{MAP} maps remove_skills, which src/core/command_names.h does not list"),
            ("an entry twice", lambda s: s.replace(entry, entry + entry), None, f"{MAP} lists remove_skill twice"),
            ("a name in another case", lambda s: s.replace("  get_settings:", "  Get_settings:"), None,
             f"{MAP} maps Get_settings, which src/core/command_names.h does not list"),
            ("no map", lambda s: s.replace("export const COMMANDS = {", "const COMMANDS = {"), None,
             f"{MAP} holds no `export const COMMANDS = {{` ... `}};` block"),
            ("a name missing from the core", lambda s: s, lambda s: s.replace('    "remove_skill",\n', ""),
             "src/core/command_names.h lists 26 names, not the 27 commands"),
        ]
        for name, change_map, change_header, expected in cases:
            with self.subTest(name):
                tree = self.tree(change_map, change_header or (lambda s: s))
                self.assertIn(expected, check_command_names.problems(tree))


if __name__ == "__main__":
    unittest.main()
