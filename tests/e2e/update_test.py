"""The update dialog in the real window, against a local release server: the silent check after
start-up opens it, "稍后" closes it, "检查更新" opens it again, the update downloads with progress,
and "重启并应用" runs the new program file.

It needs a build whose update endpoint is http://127.0.0.1:$LARCHMERE_UPDATE_PORT/latest.json and
whose key is the public half of $LARCHMERE_UPDATE_SECRET_KEY: $LARCHMERE_UPDATE_BINARY. The build
makes one (build/larchmere_update_e2e, with its key pair in build/e2e-update/) and scripts/test-e2e
sets the three variables.
"""

import base64
import http.server
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import CARD, WAIT, Services

VARIABLES = ("LARCHMERE_UPDATE_BINARY", "LARCHMERE_UPDATE_PORT", "LARCHMERE_UPDATE_SECRET_KEY")
VERSION = "9.9.9"

services = release = None


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class ReleaseServer:
    """Serves a release description and its signed package on the port the build was made for."""

    def __init__(self, port, package, secret_key):
        self.work = Path(tempfile.mkdtemp(prefix="larchmere-release-"))
        payload = self.work / "larchmere-new"
        shutil.copyfile(package, payload)
        # Signed as releases are: the trusted comment names the file and the version, both of
        # which the updater requires (minisign's default names only the file).
        comment = f"timestamp:{int(time.time())}\tfile:{payload.name}\tversion:{VERSION}"
        subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(payload), "-t", comment], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        signature = base64.b64encode((self.work / "larchmere-new.minisig").read_bytes()).decode()
        base = f"http://127.0.0.1:{port}"
        latest = {"version": VERSION, "notes": "新版本说明：\n- 安装进度更流畅\n- 修复若干问题",
                  "pub_date": "2026-12-01T00:00:00Z",
                  "platforms": {f"linux-{os.uname().machine}": {"url": f"{base}/larchmere-new", "signature": signature}}}
        (self.work / "latest.json").write_text(json.dumps(latest, ensure_ascii=False))
        handler = lambda *a, **k: QuietHandler(*a, directory=str(self.work), **k)
        try:
            self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        except OSError as e:
            shutil.rmtree(self.work, ignore_errors=True)
            raise RuntimeError(f"the release server cannot listen on 127.0.0.1:{port}, the port the update test "
                               f"build was made for (QUILLFEN_E2E_UPDATE_PORT): {e}") from None
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.work, ignore_errors=True)


def setUpModule():
    global services, release
    missing = [v for v in VARIABLES if not os.environ.get(v)]
    if missing:
        raise unittest.SkipTest(f"needs the update test build: {', '.join(missing)} unset (scripts/test-e2e sets them)")
    services = Services(secrets=False)
    try:
        release = ReleaseServer(int(os.environ["LARCHMERE_UPDATE_PORT"]), os.environ["LARCHMERE_UPDATE_BINARY"],
                                os.environ["LARCHMERE_UPDATE_SECRET_KEY"])
    except BaseException:
        services.close()
        raise


def tearDownModule():
    try:
        release.close()
    finally:
        services.close()


def program_pid(app, binary):
    """The program that WebKitWebDriver started for this session."""
    for task in Path(f"/proc/{app.driver.pid}/task").iterdir():
        for pid in (task / "children").read_text().split():
            try:
                if os.readlink(f"/proc/{pid}/exe").startswith(str(binary)):
                    return int(pid)
            except OSError:
                pass
    raise AssertionError("the program's process was not found")


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not happen within {WAIT:.0f} s")
        time.sleep(0.05)


# Every progress text the dialog shows, however briefly.
WATCH_PROGRESS = """
window.__seen = [];
new MutationObserver(() => {
  const d = document.querySelector('[role=dialog]');
  const m = d && d.innerText.match(/下载中…( \\d+%)?/);
  if (m && window.__seen[window.__seen.length - 1] !== m[0]) window.__seen.push(m[0]);
}).observe(document.body, { childList: true, subtree: true, characterData: true });
"""


# Where keyboard focus is: a control of the dialog by its label, the dialog itself, or outside it.
FOCUSED = """
const a = document.activeElement;
if (!a || !a.closest('[role=dialog]')) return 'outside the dialog: ' + (a ? a.outerHTML.slice(0, 80) : 'nothing');
return a.getAttribute('role') === 'dialog' ? 'the dialog' : a.innerText.trim();
"""
TAB = ("\ue004",)
SHIFT_TAB = ("\ue008", "\ue004")


class UpdateDialogTest(unittest.TestCase):
    def start(self, palette):
        work = Path(tempfile.mkdtemp(prefix="larchmere-update-"))
        self.addCleanup(shutil.rmtree, work, True)
        self.binary = work / "larchmere"
        shutil.copy2(os.environ["LARCHMERE_UPDATE_BINARY"], self.binary)
        page = services.start(palette=palette, binary=self.binary)
        self.pid = program_pid(page.app, self.binary)
        self.addCleanup(self.close, page)
        return page

    def close(self, page):
        # A restarted program no longer answers the session: end it first, then the driver.
        if Path(f"/proc/{self.pid}").exists():
            os.kill(self.pid, 15)
        page.app.close(timeout=10)

    def dialog_open(self, page):
        page.wait_for_element("//*[@role='dialog'][@aria-modal='true']", "the update dialog opening")
        page.wait_for_text(f"发现新版本 {VERSION}")

    def tab(self, page, keys):
        """Presses Tab (or Shift+Tab) on whatever has focus; returns where focus went."""
        page.driver.chord(*keys)
        return page.driver.execute(FOCUSED)

    def download(self, page):
        page.driver.execute(WATCH_PROGRESS)
        page.press("立即更新")
        page.wait_for_element("//*[@role='dialog']//button[normalize-space()='重启并应用']", "the download ending")
        self.assertIn("已下载完成，重启后生效。", page.text())
        seen = page.driver.execute("return window.__seen")
        self.assertTrue(seen, "no download progress was shown")
        self.assertTrue(all(re.fullmatch(r"下载中…( \d+%)?", t) for t in seen), seen)

    def test_from_the_silent_check_to_the_restart(self):
        page = self.start("light")
        self.dialog_open(page)
        self.assertIn("当前版本 1.0.245", page.text())
        self.assertIn("安装进度更流畅", page.text())
        # Focus opens on the first control and Tab keeps it inside, never on the card behind.
        self.assertEqual(page.driver.execute(FOCUSED), "立即更新")
        self.assertEqual([self.tab(page, TAB) for _ in range(4)], ["稍后", "立即更新", "稍后", "立即更新"])
        self.assertEqual(self.tab(page, SHIFT_TAB), "稍后")
        page.screenshot("update-dialog")
        page.press("稍后")
        page.wait(f"return !document.querySelector('[role=dialog]');", "the dialog closing")
        page.sign_in()
        page.wait_for_text("退出登录")
        page.go("设置")
        page.press("检查更新")
        self.dialog_open(page)
        page.wait_for_text(f"发现新版本 {VERSION}")
        self.download(page)
        page.screenshot("update-done")
        self.assertTrue(os.readlink(f"/proc/{self.pid}/exe").endswith(" (deleted)"),
                        "the program file was replaced while it runs")
        # Clicked after this call has answered: the restart replaces the page's process image.
        pressed = page.driver.execute("""
            const b = document.evaluate("//*[@role='dialog']//button[normalize-space()='重启并应用']", document, null,
                                        XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
            if (b) setTimeout(() => b.click(), 50);
            return !!b;""")
        self.assertTrue(pressed)
        wait_until(lambda: os.readlink(f"/proc/{self.pid}/exe") == str(self.binary),
                   "the new program file running in the same process")

    def test_the_dialog_in_the_dark_palette(self):
        page = self.start("dark")
        self.dialog_open(page)
        page.wait_for_text(CARD)
        page.screenshot("update-dialog")
        self.download(page)
        page.screenshot("update-done")


if __name__ == "__main__":
    unittest.main()
