"""The Install, Skills, Wallet and Settings screens and the update dialog in the real window,
against the standalone test gateway. Each test signs in through the sign-in card and reaches its
screen by the side bar's labels, as a person would. Run by scripts/test-e2e, which provides the
display; screenshots of every screen in both palettes go to build/e2e/.

The install and skill tests need a gateway that serves a resource folder (test_gateway
--resources DIR); the update test needs a build with a test key (see UpdateDialogTest).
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
import unittest
import zipfile
from pathlib import Path

from webdriver import App

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("LARCHMERE_BINARY", ROOT / "build" / "larchmere"))
GATEWAY = Path(os.environ.get("LARCHMERE_TEST_GATEWAY", ROOT / "build" / "test_gateway"))
ARTIFACTS = Path(os.environ.get("E2E_ARTIFACTS", ROOT / "build" / "e2e"))
DARK = {"GTK_THEME": "Adwaita:dark"}  # WebKitGTK then reports prefers-color-scheme: dark
BIG = 200 * 1024 * 1024

# Page helpers, loaded once per script call. Clicks and typing go through the DOM as a person's
# would reach React: a click event, and an input event after the native value setter.
HELPERS = r"""
const norm = (el) => (el.textContent || '').replace(/\s+/g, ' ').trim();
const clickables = () => [...document.querySelectorAll('button, a, [role="button"], [role="link"], [role="tab"]')];
window.__e2e = {
  button(text, scope) {
    const root = scope || document;
    const all = [...root.querySelectorAll('button')].filter((b) => norm(b) === text);
    return all.find((b) => b.classList.contains('btn-primary')) || all[all.length - 1] || null;
  },
  nav(label) {
    const all = clickables().filter((el) => norm(el).endsWith(label) && !el.closest('main, .card, section'));
    all.sort((a, b) => norm(a).length - norm(b).length);
    return all[0] || null;
  },
  input(label) {
    for (const l of document.querySelectorAll('label')) {
      const span = l.querySelector('span');
      if ((span ? norm(span) : norm(l)) === label) return l.control || l.querySelector('input');
    }
    return document.querySelector(`input[aria-label="${label}"]`);
  },
  type(label, value) {
    const input = this.input(label);
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  },
  card(title) {
    const heads = [...document.querySelectorAll('section h2, section strong')].filter((h) => norm(h) === title);
    return heads.length ? heads[0].closest('section') : null;
  },
  text: () => document.body.innerText,
};
"""

# Resolves once `condition` (a function body returning a truthy value) holds, checked after every
# change of the document, and two frames later, so that a screenshot shows it painted.
WAIT = HELPERS + r"""
const [body] = arguments;
const condition = new Function('e2e', body);
const check = () => { try { return condition(window.__e2e); } catch (e) { return false; } };
const painted = (v) => requestAnimationFrame(() => requestAnimationFrame(() => done(v)));
const first = check();
if (first) painted(first);
else new MutationObserver((_, o) => { const v = check(); if (v) { o.disconnect(); painted(v); } })
  .observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
"""

INVOKE = """
const [cmd, args] = arguments;
window.__LARCHMERE_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));
"""


def size_text(downloaded, total):
    """The Install screen's size, for comparing with what it shows."""
    mb = lambda n: f"{(n * 10 + 524288) // 1048576 / 10:.1f}"  # one decimal, halves up, in integers
    return f"{mb(downloaded)} / {mb(total)} MB" if total > 0 else f"{mb(downloaded)} MB"


def write_zip(path, entries, stored=False):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)


def gateway_serves_resources():
    usage = subprocess.run([str(GATEWAY), "--usage"], capture_output=True, text=True).stderr
    return "--resources" in usage


class Gateway:
    """The standalone test gateway, with the resource folder when the program can serve one."""

    def __init__(self, resources=None):
        self.serves_resources = resources is not None and gateway_serves_resources()
        args = [str(GATEWAY)]
        if self.serves_resources:
            args += ["--resources", str(resources)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        found = re.search(r"(http://127\.0\.0\.1:\d+)", first)
        if not found:
            self.process.kill()
            raise RuntimeError(f"the test gateway did not start: {first!r}")
        self.base = found.group(1)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=20)
        self.process.stdout.close()


class Window:
    """The app signed in through the sign-in card, with helpers to reach and read its screens."""

    def __init__(self, app):
        self.app = app
        self.page = app.session
        self.page._call("POST", "/timeouts", {"script": 240000})

    def until(self, body, *args):
        return self.page.execute_async(WAIT, body, *args)

    def until_text(self, text):
        return self.until(f"return e2e.text().includes({json.dumps(text)});")

    def run(self, body, *args):
        return self.page.execute(HELPERS + body, *args)

    def click(self, text, scope_card=None):
        scope = f"window.__e2e.card({json.dumps(scope_card)})" if scope_card else "document"
        clicked = self.run(f"""
            const b = window.__e2e.button({json.dumps(text)}, {scope});
            if (!b || b.disabled) return false;
            b.click();
            return true;""")
        check(clicked, f"no enabled button {text!r}")

    def type(self, label, value):
        check(self.run("return window.__e2e.type(arguments[0], arguments[1]);", label, value), f"no field {label!r}")

    def go(self, label, heading):
        clicked = self.run("const n = window.__e2e.nav(arguments[0]); if (!n) return false; n.click(); return true;",
                           label)
        check(clicked, f"no side-bar item {label!r}")
        self.until(f"return [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === "
                   f"{json.dumps(heading)});")

    def sign_in(self, user="alice", password="alice-password"):
        self.until("return !!e2e.input('用户名');")
        self.type("用户名", user)
        self.type("密码", password)
        self.click("登录")
        self.until("return !!e2e.nav('安装 Codex');")

    def invoke(self, cmd, args=None):
        return self.page.execute_async(INVOKE, cmd, {} if args is None else args)

    def shot(self, name):
        self.page.screenshot(ARTIFACTS / f"{name}.png")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def start(gateway, palette="light", env=None, binary=BINARY):
    settings = {"newapi_base": gateway.base, "model": "gpt-e2e-model"}
    environment = {"LARCHMERE_AUTOMATION_HOOKS": "1", **(env or {})}
    if palette == "dark":
        environment.update(DARK)
    app = App(binary, settings=settings, env=environment)
    window = Window(app)
    try:
        dark = window.page.execute("return matchMedia('(prefers-color-scheme: dark)').matches")
        check(dark == (palette == "dark"), f"the window is not in the {palette} palette")
    except BaseException:
        app.close()
        raise
    return app, window


class ScreensTest(unittest.TestCase):
    """The behaviour of each screen, in the light palette."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="larchmere-screens-"))
        cls.resources = cls.work / "resources"
        cls.make_resources()
        cls.gateway = Gateway(cls.resources)
        # `cmd` as the core starts it for a .cmd installer ("/c", "start", "", path): the fake
        # notes its arguments, so the test sees the installer's start.
        cls.bin = cls.work / "bin"
        cls.bin.mkdir()
        cls.started = cls.work / "installer-started.txt"
        fake = cls.bin / "cmd"
        fake.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{cls.started}"\n')
        fake.chmod(0o755)
        env = {"PATH": f"{cls.bin}:{os.environ.get('PATH', '')}"}
        try:
            cls.app, cls.window = start(cls.gateway, env=env)
        except BaseException:
            cls.gateway.close()
            raise
        cls.home = cls.app.home / "home"

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.close()
        finally:
            cls.gateway.close()
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def make_resources(cls):
        codex = cls.resources / "codex"
        skills = cls.resources / "skills"
        codex.mkdir(parents=True)
        skills.mkdir(parents=True)
        write_zip(codex / "codex-win-x64.zip", {"Codex/setup.cmd": "@echo off\r\necho installing\r\n"})
        files = [{"name": "codex-win-x64.zip", "version": "1.0.0", "description": "Codex for Windows",
                  "platform": "windows"}]
        if gateway_serves_resources():
            # A 200 MB package, stored, with the installer inside.
            with zipfile.ZipFile(codex / "codex-big-win.zip", "w", zipfile.ZIP_STORED) as z:
                z.writestr("Codex/setup.cmd", "@echo off\r\n")
                with z.open("Codex/payload.bin", "w", force_zip64=True) as f:
                    block = os.urandom(1024 * 1024)
                    for _ in range(BIG // len(block)):
                        f.write(block)
            files.append({"name": "codex-big-win.zip", "version": "2.0.0", "description": "", "platform": "windows"})
        (codex / "manifest.json").write_text(json.dumps({"files": files}, ensure_ascii=False))
        write_zip(skills / "pdf-tools.zip", {"pdf-tools/SKILL.md": "# PDF tools\n"})
        (skills / "manifest.json").write_text(json.dumps(
            {"files": [{"name": "pdf-tools.zip", "version": "1.0", "description": "PDF 工具"}]}, ensure_ascii=False))

    def setUp(self):
        if not self.window.run("return !!window.__e2e.nav('安装 Codex');"):
            self.window.sign_in()

    def need_resources(self):
        if not self.gateway.serves_resources:
            self.skipTest("the test gateway serves no resource folder (test_gateway --resources DIR)")

    def ready(self):
        w = self.window
        w.go("安装 Codex", "安装 Codex")
        return w.until("const c = e2e.card('Codex 配置'); const t = c ? c.innerText : '';"
                       "return t.includes('当前模型') ? 'ready' : t.includes('配置失败') ? t : false;")

    def test_install_with_live_progress_to_the_result(self):
        self.need_resources()
        w = self.window
        self.assertEqual(self.ready(), "ready")
        w.until_text("codex-win-x64.zip")
        self.started.unlink(missing_ok=True)
        w.click("自动安装（匹配本系统）")
        result = "已启动安装程序：codex-win-x64.zip (v1.0.0)。请在弹出的安装向导中完成安装。"
        w.until_text(result)
        progress = w.run("return document.querySelector('.install-progress').innerText;")
        self.assertIn("完成", progress)
        w.until("return e2e.text().includes('当前模型');")
        w.shot("light-install")
        args = self.started.read_text().splitlines()
        self.assertEqual(args[:3], ["/c", "start", ""])
        self.assertTrue(args[3].endswith("setup.cmd"), args)

    def test_a_200_mb_install_keeps_the_page_responsive(self):
        self.need_resources()
        w = self.window
        self.assertEqual(self.ready(), "ready")
        w.until_text("codex-big-win.zip")
        # Latencies of get_settings sent from the page, one after the other, for as long as the
        # install runs; and the last progress event the page received.
        w.page.execute("""
            const ipc = window.__LARCHMERE_IPC__;
            window.__probe = { times: [], last: null, running: true };
            ipc.listen('codex-install-progress', (e) => { window.__probe.last = e.payload; });
            (async () => {
              while (window.__probe.running) {
                const t0 = performance.now();
                await ipc.invoke('get_settings', {});
                window.__probe.times.push(performance.now() - t0);
              }
            })();""")
        row = w.run("""
            const cell = [...document.querySelectorAll('.package-name')].find((c) => c.textContent === 'codex-big-win.zip');
            const b = cell && cell.closest('tr').querySelector('button');
            if (!b || b.disabled) return false;
            b.click();
            return true;""")
        self.assertTrue(row)
        w.until_text("已启动安装程序：codex-big-win.zip (v2.0.0)")
        probe = w.page.execute("window.__probe.running = false; return window.__probe;")
        shown = w.run("""
            const p = document.querySelector('.install-progress');
            return { label: p.querySelector('.install-progress-line span').textContent,
                     size: p.querySelector('.install-progress-size').textContent,
                     pct: p.querySelector('[role=progressbar]').getAttribute('aria-valuenow') };""")
        last = probe["last"]
        self.assertEqual(last["phase"], "done")
        self.assertEqual(shown, {"label": "完成", "size": size_text(last["downloaded"], last["total"]),
                                 "pct": str(last["pct"])})
        # The latency is a measurement, not an assertion: it is written out for the report.
        times = sorted(probe["times"])
        self.assertGreater(len(times), 0)
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        (ARTIFACTS / "install-responsiveness.json").write_text(json.dumps(
            {"get_settings_calls": len(times), "p50_ms": times[len(times) // 2], "p99_ms": p99,
             "max_ms": times[-1], "last_event": last}, indent=2))
        print(f"\nget_settings during a 200 MB install: p99 {p99:.1f} ms over {len(times)} calls")

    def test_progress_events_in_a_flood_show_the_last_one(self):
        # Without a package: the core's event path, thousands of events as from one download.
        w = self.window
        w.go("安装 Codex", "安装 Codex")
        last = w.page.execute_async("""
            const ipc = window.__LARCHMERE_IPC__;
            const total = 209715200, chunk = 65536, sends = [];
            let downloaded = 0, payload = null;
            while (downloaded < total) {
              downloaded = Math.min(total, downloaded + chunk);
              payload = { phase: 'download', downloaded, total, pct: Math.floor(downloaded * 100 / total) };
              sends.push(ipc.invoke('shell:automation|emit', { event: 'codex-install-progress', payload }));
            }
            Promise.all(sends).then(() => done({ payload, sent: sends.length }), (err) => done({ err }));""")
        self.assertEqual(last["sent"], 3200)
        text = size_text(last["payload"]["downloaded"], last["payload"]["total"])
        w.until(f"return e2e.text().includes({json.dumps(text)}) && "
                "document.querySelector('[role=progressbar]').getAttribute('aria-valuenow') === '100';")
        self.assertIn("下载中", w.run("return document.querySelector('.install-progress').innerText;"))

    def test_apply_and_remove_a_skill(self):
        self.need_resources()
        w = self.window
        w.go("Skill 市场", "Skill 市场")
        w.until("return !!e2e.card('PDF 工具');")
        folder = self.home / ".codex" / "skills" / "pdf-tools"
        w.click("应用", "PDF 工具")
        w.until("const c = e2e.card('PDF 工具'); return c && c.innerText.includes('已应用');")
        self.assertEqual((folder / "SKILL.md").read_text(), "# PDF tools\n")
        w.shot("light-skills")
        w.click("移除", "PDF 工具")
        w.until("const c = e2e.card('PDF 工具'); return c && c.innerText.includes('应用') && "
                "!c.innerText.includes('已应用');")
        self.assertFalse(folder.exists())

    def test_redeem_a_code_and_see_the_balance_change(self):
        w = self.window
        w.go("钱包 / 充值", "钱包 / 充值")
        w.until("return e2e.text().includes('剩余额度') && e2e.text().includes('USR1NO2');")
        balance = lambda: w.run("return window.__e2e.card('余额').querySelector('.money').textContent;")
        before = balance()
        self.assertRegex(before, r"^¥\d[\d,]*\.\d\d$")
        w.shot("light-wallet")
        w.type("兑换码", "  DEMO-CODE-500000  ")
        w.click("兑换")
        w.until_text("兑换成功，余额已更新。")
        cents = lambda text: int(re.sub(r"[^\d]", "", text))
        w.until(f"return window.__e2e.card('余额').querySelector('.money').textContent !== {json.dumps(before)};")
        self.assertEqual(cents(balance()) - cents(before), 100, "500000 quota at 500000 per unit is ¥1.00")
        self.assertEqual(w.run("return window.__e2e.input('兑换码').value;"), "")
        w.shot("light-wallet-redeemed")
        rows = w.run("return [...window.__e2e.card('充值记录').querySelectorAll('tbody tr')]"
                     ".map((r) => [...r.cells].map((c) => c.innerText.trim()));")
        self.assertEqual([(r[0], r[4]) for r in rows], [("USR1NO2", "成功"), ("USR1NO1", "待支付")])

    def test_save_settings(self):
        w = self.window
        w.go("设置", "设置")
        w.until("return !!e2e.input('Codex 文本模型') && e2e.text().includes('当前版本 1.0.245');")
        self.assertEqual(w.run("return window.__e2e.input('New API 地址（NEWAPI_BASE）').value;"), self.gateway.base)
        w.shot("light-settings")
        w.type("Codex 文本模型", "gpt-e2e-saved")
        w.click("保存")
        w.until_text("设置已保存，自动配置结果可在「安装 Codex」查看。")
        self.assertEqual(w.invoke("get_settings"),
                         {"ok": {"newapi_base": self.gateway.base, "model": "gpt-e2e-saved"}})


class DarkPaletteTest(unittest.TestCase):
    """Every screen in the dark palette, for the screenshots."""

    def test_each_screen(self):
        gateway = Gateway()
        try:
            app, w = start(gateway, palette="dark")
            try:
                w.sign_in()
                for label, heading, ready, name in [
                    ("安装 Codex", "安装 Codex", "一键安装", "dark-install"),
                    ("Skill 市场", "Skill 市场", "manifest.json", "dark-skills"),
                    ("钱包 / 充值", "钱包 / 充值", "USR1NO2", "dark-wallet"),
                    ("设置", "设置", "当前版本 1.0.245", "dark-settings"),
                ]:
                    w.go(label, heading)
                    w.until(f"return e2e.text().includes({json.dumps(ready)}) && !e2e.text().includes('加载中…') && "
                            "!e2e.text().includes('正在检查已有 Key');")
                    w.shot(name)
                    background = w.run("return getComputedStyle(document.body).backgroundColor;")
                    self.assertEqual(background, "rgb(29, 26, 24)")
            finally:
                app.close()
        finally:
            gateway.close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class ReleaseServer:
    """Serves a release description and its signed package on the port the build was made for."""

    def __init__(self, port, package, secret_key, version="9.9.9"):
        self.work = Path(tempfile.mkdtemp(prefix="larchmere-release-"))
        payload = self.work / "larchmere-new"
        shutil.copyfile(package, payload)
        subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(payload)], check=True,
                       input=b"\n", capture_output=True)
        signature = base64.b64encode((self.work / "larchmere-new.minisig").read_bytes()).decode()
        base = f"http://127.0.0.1:{port}"
        target = f"linux-{os.uname().machine}"
        latest = {"version": version, "notes": "新版本说明：\n- 更快的安装进度", "pub_date": "2026-12-01T00:00:00Z",
                  "platforms": {target: {"url": f"{base}/larchmere-new", "signature": signature}}}
        (self.work / "latest.json").write_text(json.dumps(latest, ensure_ascii=False))
        handler = lambda *a, **k: QuietHandler(*a, directory=str(self.work), **k)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.work, ignore_errors=True)


@unittest.skipUnless(os.environ.get("LARCHMERE_UPDATE_BINARY") and os.environ.get("LARCHMERE_UPDATE_PORT")
                     and os.environ.get("LARCHMERE_UPDATE_SECRET_KEY"),
                     "needs a build whose update endpoint is http://127.0.0.1:$LARCHMERE_UPDATE_PORT/latest.json "
                     "and whose key is the public half of $LARCHMERE_UPDATE_SECRET_KEY (LARCHMERE_UPDATE_BINARY)")
class UpdateDialogTest(unittest.TestCase):
    """The silent check opens the dialog; "稍后" closes it; "检查更新" opens it again; the update
    downloads with progress and "重启并应用" restarts the program."""

    def run_in(self, palette):
        work = Path(tempfile.mkdtemp(prefix="larchmere-update-"))
        binary = work / "larchmere"
        shutil.copy2(os.environ["LARCHMERE_UPDATE_BINARY"], binary)
        release = ReleaseServer(int(os.environ["LARCHMERE_UPDATE_PORT"]), binary,
                                os.environ["LARCHMERE_UPDATE_SECRET_KEY"])
        gateway = Gateway()
        app = None
        try:
            app, w = start(gateway, palette=palette, binary=binary)
            program = self.program_pid(app, binary)
            w.until("return !!document.querySelector('[role=dialog]');")
            w.until_text("发现新版本 9.9.9")
            w.shot(f"{palette}-update-dialog")
            w.click("稍后")
            w.until("return !document.querySelector('[role=dialog]');")
            w.sign_in()
            w.go("设置", "设置")
            w.until("return !!e2e.button('检查更新');")
            w.click("检查更新")
            w.until("return !!document.querySelector('[role=dialog]');")
            w.until_text("发现新版本 9.9.9")
            # Every progress text the dialog shows, however briefly.
            w.page.execute("""
                window.__seen = [];
                new MutationObserver(() => {
                  const d = document.querySelector('[role=dialog]');
                  const m = d && d.innerText.match(/下载中…( \\d+%)?/);
                  if (m && window.__seen[window.__seen.length - 1] !== m[0]) window.__seen.push(m[0]);
                }).observe(document.body, { childList: true, subtree: true, characterData: true });""")
            w.click("立即更新")
            w.until("return !!e2e.button('重启并应用');")
            self.assertIn("已下载完成，重启后生效。", w.run("return window.__e2e.text();"))
            seen = w.page.execute("return window.__seen;")
            self.assertTrue(seen, "no download progress was shown")
            self.assertTrue(all(re.fullmatch(r"下载中…( \d+%)?", t) for t in seen), seen)
            w.shot(f"{palette}-update-done")
            self.assertTrue(os.readlink(f"/proc/{program}/exe").endswith(" (deleted)"),
                            "the program file was replaced while it runs")
            # Clicked after this call has answered: the restart replaces the page's process image.
            w.run("const b = window.__e2e.button('重启并应用'); setTimeout(() => b.click(), 50); return !!b;")
            # The restart runs the new program file in the same process.
            for _ in range(200):
                if not os.readlink(f"/proc/{program}/exe").endswith(" (deleted)"):
                    break
                threading.Event().wait(0.05)
            self.assertEqual(os.readlink(f"/proc/{program}/exe"), str(binary))
        finally:
            if app is not None:
                self.close_restarted(app, binary)
            gateway.close()
            release.close()
            shutil.rmtree(work, ignore_errors=True)

    @staticmethod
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

    def close_restarted(self, app, binary):
        try:
            pid = self.program_pid(app, binary)
        except (AssertionError, OSError):
            pid = None
        try:
            app.close()
        except Exception:
            pass  # the restarted program no longer belongs to the session
        if pid is not None and Path(f"/proc/{pid}").exists():
            os.kill(pid, 15)

    def test_light(self):
        self.run_in("light")

    def test_dark(self):
        self.run_in("dark")


if __name__ == "__main__":
    unittest.main()
