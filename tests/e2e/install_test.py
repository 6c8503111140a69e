"""install_codex in the real window: a package from the stand-in gateway runs to "done", and the
page's listener receives the progress events in the order the core sent them. Run by
scripts/test-e2e, which provides the display."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from webdriver import App

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("LARCHMERE_BINARY", ROOT / "build" / "larchmere"))
GATEWAY = Path(os.environ.get("LARCHMERE_TEST_GATEWAY", ROOT / "build" / "test_gateway"))
PACKAGE = b"MZ" + bytes(range(256)) * 2  # not a program this system runs: PowerShell starts it

# Stands in for PowerShell: records its arguments, one a line.
FAKE_POWERSHELL = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > '{log}'
"""

# Listens, installs, and settles with the reply and every payload the listener received.
INSTALL = """
const ipc = window.__LARCHMERE_IPC__;
const seen = [];
ipc.listen('codex-install-progress', (e) => seen.push(e.payload)).then(async (unlisten) => {
  let reply;
  try { reply = { ok: await ipc.invoke('install_codex', { name: null }) }; } catch (err) { reply = { err }; }
  unlisten();
  done({ reply, seen });
}, (err) => done({ err }));
"""


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="larchmere-e2e-install-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        package = self.work / "Codex-Setup.exe"
        package.write_bytes(PACKAGE)
        fakes = self.work / "bin"
        fakes.mkdir()
        self.log = self.work / "powershell.log"
        (fakes / "powershell").write_text(FAKE_POWERSHELL.format(log=self.log))
        (fakes / "powershell").chmod(0o755)
        self.gateway = subprocess.Popen([str(GATEWAY), "--codex-package", str(package)],
                                        stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_gateway)
        found = re.search(r"at (http://\S+)", self.gateway.stdout.readline())
        self.assertIsNotNone(found, "the test gateway did not start")
        self.app = App(BINARY, settings={"newapi_base": found.group(1), "model": "gpt-e2e-model"},
                       env={"PATH": f"{fakes}:{os.environ.get('PATH', '')}"})
        self.addCleanup(self.app.close)

    def stop_gateway(self):
        self.gateway.terminate()
        self.gateway.wait(timeout=20)
        self.gateway.stdout.close()

    def test_a_package_runs_to_done_and_the_page_gets_its_events_in_order(self):
        got = self.app.session.execute_async(INSTALL)
        installer = self.app.home / "tmp" / "quillfen" / "codex" / "Codex-Setup.exe"
        self.assertEqual(got["reply"], {"ok": {"file_name": "Codex-Setup.exe", "version": "e2e",
                                               "installer_path": str(installer), "completed": False}})
        size = len(PACKAGE)
        seen = got["seen"]
        self.assertGreaterEqual(len(seen), 4, seen)
        downloads = seen[:-3]
        for earlier, later in zip(downloads, downloads[1:]):
            self.assertLessEqual(earlier["downloaded"], later["downloaded"])
        self.assertEqual([e["phase"] for e in downloads], ["download"] * len(downloads))
        self.assertEqual(downloads[-1], {"phase": "download", "downloaded": size, "total": size, "pct": 100})
        self.assertEqual(seen[-3:], [{"phase": p, "downloaded": size, "total": size, "pct": 100}
                                     for p in ("extract", "run", "done")])
        self.assertEqual([list(e) for e in seen], [["phase", "downloaded", "total", "pct"]] * len(seen))
        self.assertEqual(installer.read_bytes(), PACKAGE)
        for _ in range(200):  # the installer is started, not waited for
            if self.log.exists() and self.log.read_text().endswith("'\n"):
                break
            self.app.session.execute_async("setTimeout(() => done(true), 50);")
        self.assertEqual(self.log.read_text().splitlines(),
                         ["-NoProfile", "-WindowStyle", "Hidden", "-Command",
                          f"Start-Process -FilePath '{installer}'"])


if __name__ == "__main__":
    unittest.main()
