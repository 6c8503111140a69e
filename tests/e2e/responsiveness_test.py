"""The page stays responsive through a 200 MB install from the test gateway: get_settings, sent
from the page one call after the other for as long as the install runs, is measured and written
to build/e2e/install-responsiveness.json (a measurement, not an assertion); the progress the
screen shows at the end equals the last event. Run by scripts/test-e2e."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

from harness import ARTIFACTS, READY, Services, big_package

BIG = 200 * 1024 * 1024
NAME = "codex-big-win.zip"

services = folder = None


def setUpModule():
    global services, folder
    folder = Path(tempfile.mkdtemp(prefix="larchmere-e2e-big-"))
    codex = folder / "codex"
    codex.mkdir()
    big_package(codex / NAME, BIG)
    (codex / "manifest.json").write_text(json.dumps({"files": [
        {"name": NAME, "version": "2.0.0", "description": "", "platform": "windows"}]}))
    services = Services(secrets=False, resources=folder)


def tearDownModule():
    try:
        if services:
            services.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def size_text(downloaded, total):
    mb = lambda n: f"{(n * 10 + 524288) // 1048576 / 10:.1f}"
    return f"{mb(downloaded)} / {mb(total)} MB" if total > 0 else f"{mb(downloaded)} MB"


class ResponsivenessTest(unittest.TestCase):
    def test_get_settings_during_a_200_mb_install(self):
        page = services.start()
        self.addCleanup(page.close)
        page.sign_in_ready()
        page.wait_for_text(NAME)
        page.driver.execute("""
            const ipc = window.__LARCHMERE_IPC__;
            window.__probe = { times: [], last: null, events: 0, running: true };
            ipc.listen('codex-install-progress', (e) => { window.__probe.last = e.payload; window.__probe.events++; });
            (async () => {
              while (window.__probe.running) {
                const t0 = performance.now();
                await ipc.invoke('get_settings', {});
                window.__probe.times.push(performance.now() - t0);
              }
            })();""")
        page.press("安装", within="可选安装包")
        page.wait_for_text(f"已启动安装程序：{NAME} (v2.0.0)", timeout=180)
        page.wait_for_text(READY)
        probe = page.driver.execute("window.__probe.running = false; return window.__probe;")
        last = probe["last"]
        self.assertEqual(last["phase"], "done")
        shown = page.driver.execute("""
            const p = document.querySelector('.install-progress');
            return { label: p.querySelector('.install-progress-line span').textContent,
                     size: p.querySelector('.install-progress-size').textContent,
                     pct: p.querySelector('[role=progressbar]').getAttribute('aria-valuenow') };""")
        self.assertEqual(shown, {"label": "完成", "size": size_text(last["downloaded"], last["total"]),
                                 "pct": str(last["pct"])})
        times = sorted(probe["times"])
        self.assertGreater(len(times), 0)
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        (ARTIFACTS / "install-responsiveness.json").write_text(json.dumps(
            {"package_bytes": last["total"], "progress_events": probe["events"], "get_settings_calls": len(times),
             "p50_ms": times[len(times) // 2], "p99_ms": p99, "max_ms": times[-1], "last_event": last}, indent=2))
        print(f"\nget_settings during a 200 MB install: p99 {p99:.1f} ms over {len(times)} calls, "
              f"{probe['events']} progress events")


if __name__ == "__main__":
    unittest.main()
