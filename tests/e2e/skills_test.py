"""Skills in the real window, below the screens: a skill applied from the test gateway's catalogue
lands in its folder under the Codex home and in the record, and removing it takes both away. Run
by scripts/test-e2e, which provides the display."""

import unittest

from harness import Services

SKILL = ({"name": "review-kit.zip", "version": "1.4", "description": "Code review helpers"},
         {"review-kit/": "", "review-kit/SKILL.md": "# Review kit\n", "review-kit/scripts/check.py": "print('ok')\n"})


class SkillsWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.services = Services(skills=[SKILL], secrets=False)
        try:
            cls.page = cls.services.start()
        except BaseException:
            cls.services.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.page.close()
        finally:
            cls.services.close()

    def test_apply_then_remove(self):
        invoke = self.page.invoke
        self.assertEqual(invoke("list_skills"), {"ok": [SKILL[0]]})

        applied = invoke("apply_skill", {"name": "review-kit.zip"})
        self.assertIn("ok", applied, applied)
        folder = self.page.app.home / "home" / ".codex" / "skills" / "review-kit"
        record = applied["ok"]
        self.assertEqual({k: record[k] for k in ("id", "name", "version", "dir")},
                         {"id": "review-kit", "name": "review-kit.zip", "version": "1.4", "dir": str(folder)})
        self.assertIsInstance(record["applied_at"], int)
        self.assertEqual((folder / "SKILL.md").read_text(), "# Review kit\n")
        self.assertTrue((folder / "scripts" / "check.py").is_file())
        self.assertEqual(invoke("list_applied_skills"), {"ok": [record]})

        self.assertEqual(invoke("remove_skill", {"id": "review-kit"}), {"ok": None})
        self.assertFalse(folder.exists())
        self.assertEqual(invoke("list_applied_skills"), {"ok": []})


if __name__ == "__main__":
    unittest.main()
