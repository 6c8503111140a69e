"""The real window under Xvfb: the document, the window's size, calls into the core and events
from it. Run by scripts/test-e2e, which provides the display."""

import os
import threading
import unittest
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

from webdriver import App

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("LARCHMERE_BINARY", ROOT / "build" / "larchmere"))
ARTIFACTS = Path(os.environ.get("E2E_ARTIFACTS", ROOT / "build" / "e2e"))
SETTINGS = {"newapi_base": "https://gw.e2e.example:88", "model": "gpt-e2e-model"}

# Calls the page's bridge global and settles with {ok} or {err}, never throwing into WebDriver.
INVOKE = """
const [cmd, args] = arguments;
window.__LARCHMERE_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));
"""


# A hash of the alpha channel of a few characters drawn in each face list: 直, 骨 and 角 have
# other glyph forms in Japanese than in Simplified Chinese.
GLYPHS = """
const draw = (family) => {
  const canvas = document.createElement('canvas');
  canvas.width = 200;
  canvas.height = 64;
  const g = canvas.getContext('2d');
  g.font = `48px ${family}`;
  g.fillText('直骨角', 0, 50);
  const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
  let h = 0;
  for (let i = 3; i < d.length; i += 4) h = (h * 31 + d[i]) >>> 0;
  return h;
};
return { page: draw(getComputedStyle(document.body).fontFamily), sc: draw('"Noto Sans CJK SC"'),
         jp: draw('"Noto Sans CJK JP"') };
"""


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App(BINARY, settings=SETTINGS, env={"LARCHMERE_AUTOMATION_HOOKS": "1"})
        cls.page = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def invoke(self, cmd, args=None):
        return self.page.execute_async(INVOKE, cmd, {} if args is None else args)

    def wait_for_text(self, text):
        """Waits until `text` is on the page and painted (two frames later)."""
        return self.page.execute_async("""
            const text = arguments[0];
            const seen = () => document.body.innerText.includes(text);
            const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
            if (seen()) return painted();
            new MutationObserver((_, o) => { if (seen()) { o.disconnect(); painted(); } })
                .observe(document.body, { childList: true, subtree: true, characterData: true });
        """, text)

    def test_the_document_and_the_first_view(self):
        self.assertEqual(self.page.title(), "Larchmere")
        self.assertEqual(self.page.url(), "larchmere://app/index.html")
        self.assertEqual(self.app.capabilities["browserName"], "Larchmere")
        doc = self.page.execute("""return {
            lang: document.documentElement.lang,
            charset: document.characterSet,
            icon: document.querySelector('link[rel=icon]').getAttribute('href'),
            root: !!document.getElementById('root'),
        };""")
        self.assertEqual(doc, {"lang": "en", "charset": "UTF-8", "icon": "/brand-mark.svg", "root": True})
        # Nobody is remembered: the boot view gives way to the sign-in card.
        self.assertTrue(self.wait_for_text("记住我（下次自动登录）"))
        png = self.page.screenshot(ARTIFACTS / "first-view.png")
        self.assertTrue(png.startswith(b"\x89PNG"))

    def test_chinese_text_takes_the_simplified_chinese_forms(self):
        # The page's face list must reach a Simplified Chinese face before the system's fallback,
        # which on Debian is the Japanese one (the document's language is "en").
        self.assertTrue(self.wait_for_text("记住我（下次自动登录）"))
        forms = self.page.execute(GLYPHS)
        self.assertNotEqual(forms["sc"], forms["jp"], "the two faces cannot be told apart on this machine")
        self.assertEqual(forms["page"], forms["sc"], "the page draws Chinese text in another face")

    def test_the_window_size_and_its_minimum(self):
        rect = self.page.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1040, 720))
        try:
            shrunk = self.page.set_window_rect(width=700, height=400)
            self.assertEqual((shrunk["width"], shrunk["height"]), (900, 600))
            grown = self.page.set_window_rect(width=1400, height=780)
            self.assertEqual((grown["width"], grown["height"]), (1400, 780), "no maximum size")
        finally:
            self.page.set_window_rect(width=1040, height=720)

    def test_calls_reach_the_core_and_come_back(self):
        self.assertEqual(self.invoke("get_settings"), {"ok": SETTINGS})
        self.assertEqual(self.invoke("shell:app|version"), {"ok": "1.0.245"})
        cases = [
            ("no_such_command", {}, "command no_such_command not found"),
            ("GET_SETTINGS", {}, "command GET_SETTINGS not found"),
            ("shell:process|exit", {}, "shell:process|exit not allowed: the window's permissions do not grant it"),
        ]
        for cmd, args, text in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.invoke(cmd, args), {"err": text})
        missing = self.invoke("update_settings", {})
        self.assertIn("err", missing)
        self.assertIn("update_settings", missing["err"])
        self.assertIn("`settings`", missing["err"])
        self.assertEqual(self.invoke("get_settings"), {"ok": SETTINGS}, "the refused call changed nothing")

    def test_the_opener_refuses_other_schemes(self):
        refused = self.invoke("shell:opener|open_url", {"url": "javascript:alert(1)"})
        self.assertIn("err", refused)
        self.assertIn("javascript:alert(1)", refused["err"])

    def test_an_event_sent_by_the_core_reaches_a_listener(self):
        got = self.page.execute_async("""
            const ipc = window.__LARCHMERE_IPC__;
            const seen = [];
            ipc.listen('codex-install-progress', (e) => seen.push(e)).then(async (unlisten) => {
              const first = { phase: 'download', downloaded: 512, total: 1024, pct: 50 };
              await ipc.invoke('shell:automation|emit', { event: 'codex-install-progress', payload: first });
              unlisten();
              await ipc.invoke('shell:automation|emit', { event: 'codex-install-progress', payload: { phase: 'done' } });
              done(seen);
            }, (err) => done({ err }));
        """)
        self.assertEqual(got, [{"event": "codex-install-progress",
                                "payload": {"phase": "download", "downloaded": 512, "total": 1024, "pct": 50}}])

    def test_the_content_policy_allows_only_the_page_and_the_bridge(self):
        seen = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"reached")

            def log_message(self, *args):
                pass

        server = HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            got = self.page.execute_async("""
                const url = arguments[0];
                const violations = [];
                document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
                const fetched = fetch(url).then((r) => 'reached', (e) => 'refused: ' + e.name);
                const script = document.createElement('script');
                script.textContent = 'window.__inlineRan = true;';
                document.head.appendChild(script);
                const style = document.createElement('style');
                style.textContent = '#root { outline: 7px solid red; }';
                document.head.appendChild(style);
                const frame = document.createElement('iframe');
                frame.src = '/brand-mark.svg';
                document.body.appendChild(frame);
                // The way React sets a style prop (the progress bar's width): through the DOM.
                const bar = document.createElement('div');
                bar.style.width = '37px';
                document.body.appendChild(bar);
                fetched.then((fetch) => setTimeout(() => {
                  const out = {
                    fetch,
                    inlineScript: window.__inlineRan === true,
                    inlineStyle: getComputedStyle(document.getElementById('root')).outlineWidth,
                    domStyle: getComputedStyle(bar).width,
                    sheet: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),
                    violations: [...new Set(violations)].sort(),
                  };
                  frame.remove(); script.remove(); style.remove(); bar.remove();
                  done(out);
                }, 200));
            """, f"http://127.0.0.1:{server.server_port}/probe")
        finally:
            server.shutdown()
            server.server_close()
        self.assertTrue(got["fetch"].startswith("refused"), got)
        self.assertEqual(seen, [], "nothing reached the loopback server")
        self.assertFalse(got["inlineScript"])
        self.assertEqual(got["inlineStyle"], "0px")
        self.assertEqual(got["domStyle"], "37px")
        self.assertEqual(got["sheet"], "#f8f6f2", "the page's own style sheet applies")
        self.assertEqual(got["violations"], ["connect-src", "frame-src", "script-src-elem", "style-src-elem"])
        # The bridge is untouched by the policy.
        self.assertEqual(self.invoke("get_settings"), {"ok": SETTINGS})


    def test_only_the_pages_own_calls_reach_the_core(self):
        changed = {"settings": {"newapi_base": "https://changed.e2e.example:88", "model": "changed"}}
        got = self.page.execute_async("""
            const [args] = arguments;
            const body = JSON.stringify({ id: 1, cmd: 'update_settings', args });
            const status = (r) => r.status, failed = (e) => 'failed: ' + e.name;
            Promise.all([
              // Without the bridge's marker: what a form sends, and a no-cors request (which drops it).
              fetch('/.bridge', { method: 'POST', body }).then(status, failed),
              fetch('/.bridge', { method: 'POST', mode: 'no-cors', headers: { 'X-Larchmere-Call': '1' }, body })
                .then(status, failed),
              fetch('/.bridge', { headers: { 'X-Larchmere-Call': '1' } }).then(status, failed),
              // Not a call object: nothing to answer but the refusal.
              fetch('/.bridge', { method: 'POST', headers: { 'X-Larchmere-Call': '1' }, body: 'not json' })
                .then(status, failed),
            ]).then(done);
        """, changed)
        self.assertEqual(got, [403, 403, 403, 400])
        self.assertEqual(self.invoke("get_settings"), {"ok": SETTINGS}, "no refused request changed the settings")
        # Nothing navigates to the bridge's address.
        self.page.execute("location.href = '/.bridge';")
        self.assertEqual(self.invoke("get_settings"), {"ok": SETTINGS})
        self.assertEqual(self.page.url(), "larchmere://app/index.html")


class OwnWindowTest(unittest.TestCase):
    """Cases that need a window of their own."""

    def test_the_emit_hook_needs_its_variable(self):
        app = App(BINARY, env={"LARCHMERE_AUTOMATION_HOOKS": ""})
        try:
            reply = app.session.execute_async(INVOKE, "shell:automation|emit", {"event": "codex-install-progress"})
            self.assertEqual(reply, {"err": "shell:automation|emit not allowed: the window's permissions do not grant it"})
        finally:
            app.close()

    def test_a_reloaded_page_is_answered(self):
        app = App(BINARY, settings=SETTINGS)
        try:
            self.assertEqual(app.session.execute_async(INVOKE, "get_settings", {}), {"ok": SETTINGS})
            app.session.refresh()
            self.assertEqual(app.session.execute_async(INVOKE, "get_settings", {}), {"ok": SETTINGS})
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
