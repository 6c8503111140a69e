"""Skills in the real window: a skill applied from the gateway's catalogue lands in its folder
under the Codex home and in the record, and removing it takes both away. Run by scripts/test-e2e."""

import io
import json
import os
import threading
import unittest
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from webdriver import App

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("LARCHMERE_BINARY", ROOT / "build" / "larchmere"))

INVOKE = """
const [cmd, args] = arguments;
window.__LARCHMERE_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));
"""


def skill_archive():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("review-kit/", "")
        z.writestr("review-kit/SKILL.md", "# Review kit\n")
        z.writestr("review-kit/scripts/check.py", "print('ok')\n")
    return buf.getvalue()


# The gateway's resource folder, as far as skills need it.
RESOURCES = {
    "/resources/skills/manifest.json": json.dumps({"files": [
        {"name": "review-kit.zip", "version": "1.4", "description": "Code review helpers"},
    ]}).encode(),
    "/resources/skills/review-kit.zip": skill_archive(),
}


class ResourceHandler(BaseHTTPRequestHandler):
    def do_GET(self):
        body = RESOURCES.get(self.path)
        self.send_response(200 if body is not None else 404)
        body = body if body is not None else b"404 page not found"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class SkillsWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ThreadingHTTPServer(("127.0.0.1", 0), ResourceHandler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{cls.server.server_address[1]}"
        cls.app = App(BINARY, settings={"newapi_base": base, "model": "gpt-e2e-model"})

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.server.shutdown()
        cls.server.server_close()

    def invoke(self, cmd, args=None):
        return self.app.session.execute_async(INVOKE, cmd, {} if args is None else args)

    def test_apply_then_remove(self):
        self.assertEqual(self.invoke("list_skills"), {"ok": [
            {"name": "review-kit.zip", "version": "1.4", "description": "Code review helpers"}]})

        applied = self.invoke("apply_skill", {"name": "review-kit.zip"})
        self.assertIn("ok", applied, applied)
        folder = self.app.home / "home" / ".codex" / "skills" / "review-kit"
        record = applied["ok"]
        self.assertEqual({k: record[k] for k in ("id", "name", "version", "dir")},
                         {"id": "review-kit", "name": "review-kit.zip", "version": "1.4", "dir": str(folder)})
        self.assertIsInstance(record["applied_at"], int)
        self.assertEqual((folder / "SKILL.md").read_text(), "# Review kit\n")
        self.assertTrue((folder / "scripts" / "check.py").is_file())
        self.assertEqual(self.invoke("list_applied_skills"), {"ok": [record]})

        self.assertEqual(self.invoke("remove_skill", {"id": "review-kit"}), {"ok": None})
        self.assertFalse(folder.exists())
        self.assertEqual(self.invoke("list_applied_skills"), {"ok": []})


if __name__ == "__main__":
    unittest.main()
