"""install_codex in the real window, below the screens: a package from the test gateway's resource
folder runs to "done", and the page's listener receives the progress events in the order the core
sent them. Run by scripts/test-e2e, which provides the display."""

import unittest

from harness import Services

PACKAGE = b"MZ" + bytes(range(256)) * 2  # not a program this system runs: PowerShell starts it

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
        entry = {"name": "Codex-Setup.exe", "version": "e2e", "platform": "windows"}
        self.services = Services(codex=[(entry, PACKAGE)], secrets=False)
        self.addCleanup(self.services.close)
        self.page = self.services.start()
        self.addCleanup(self.page.close)

    def test_a_package_runs_to_done_and_the_page_gets_its_events_in_order(self):
        got = self.page.driver.execute_async(INSTALL)
        installer = self.page.app.home / "tmp" / "quillfen" / "codex" / "Codex-Setup.exe"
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
        # The installer is started, not waited for.
        self.assertEqual(self.services.programs.wait_for_start("powershell", "the installer"),
                         [["-NoProfile", "-WindowStyle", "Hidden", "-Command",
                           f"Start-Process -FilePath '{installer}'"]])


if __name__ == "__main__":
    unittest.main()
