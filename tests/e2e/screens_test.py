"""The Install, Skills, Wallet and Settings screens in the real window, against the standalone test
gateway and its resource folder. One application signs in through the card and reaches each
screen by the side bar's labels, as a person would. Run by scripts/test-e2e, which provides the
display; screenshots of every screen, in both palettes, go to build/e2e/."""

import json
import re
import unittest

from harness import BINARY, CODEX_PACKAGES, READY, SKILLS, Services

services = None


def setUpModule():
    global services
    services = Services(codex=CODEX_PACKAGES, skills=SKILLS)


def tearDownModule():
    services.close()


def build_setting(name):
    """A CMake cache value of the build under test."""
    cache = (BINARY.parent / "CMakeCache.txt").read_text(encoding="utf-8")
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", cache, re.M)
    if not found:
        raise AssertionError(f"{name} is not in {BINARY.parent / 'CMakeCache.txt'}")
    return found.group(1)


def size_text(downloaded, total):
    """The Install screen's size, for comparing with what it shows."""
    mb = lambda n: f"{(n * 10 + 524288) // 1048576 / 10:.1f}"  # one decimal, halves up, in integers
    return f"{mb(downloaded)} / {mb(total)} MB" if total > 0 else f"{mb(downloaded)} MB"


# Every progress line the Install screen draws, however briefly, and what its bar says.
WATCH_PROGRESS = """
window.__progress = [];
new MutationObserver(() => {
  const p = document.querySelector('.install-progress');
  if (!p) return;
  const shown = p.innerText.replace(/\\s+/g, ' ').trim() + ' | ' +
    p.querySelector('[role=progressbar]').getAttribute('aria-valuenow');
  if (window.__progress[window.__progress.length - 1] !== shown) window.__progress.push(shown);
}).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
"""

# Elements whose content is wider than their box: clipped or spilling text.
OVERFLOWING = """
const out = [];
const doc = document.scrollingElement;
if (doc.scrollWidth > doc.clientWidth) out.push(`the page scrolls sideways: ${doc.scrollWidth} > ${doc.clientWidth}`);
for (const el of document.querySelectorAll('button, label, h1, h2, td, th, .alert, .muted, .money, .brand, .user-line')) {
  if (el.offsetParent === null) continue;
  if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.tagName} "${el.innerText.slice(0, 40)}": ${el.scrollWidth} > ${el.clientWidth}`);
  if (el.tagName === 'BUTTON') {
    // A label that breaks onto a second line draws one box per line.
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(t);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      if (lines > 1) out.push(`BUTTON "${el.innerText}" breaks onto ${lines} lines`);
    }
  }
  const r = el.getBoundingClientRect();
  const box = el.closest('section, aside, .signin-card, [role=dialog]');
  if (box && box !== el) {
    const b = box.getBoundingClientRect();
    if (r.right > b.right + 1 || r.left < b.left - 1) out.push(`${el.tagName} "${el.innerText.slice(0, 40)}" leaves its card`);
  }
}
return out;
"""


class ScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = services.start()
        cls.home = cls.page.app.home / "home"

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def setUp(self):
        self.page.sign_in_ready()
        services.programs.clear()

    def test_install_with_live_progress_to_the_result(self):
        page = self.page
        page.wait_for_text("codex-win-x64.zip")
        page.driver.execute(WATCH_PROGRESS)
        page.watch_for("安装中…")
        page.press("自动安装（匹配本系统）")
        page.wait_for_text("已启动安装程序：codex-win-x64.zip (v1.0.0)。请在弹出的安装向导中完成安装。")
        self.assertTrue(page.seen(), "the button read 安装中… while installing")
        page.wait_for_text(READY)  # the configuration ran again after the installation
        shown = page.driver.execute("return window.__progress")
        self.assertTrue(shown, "no progress line was drawn")
        size = (self.home.parent / "tmp" / "quillfen" / "codex" / "codex-win-x64.zip").stat().st_size
        self.assertEqual(shown[-1], f"完成 {size_text(size, size)} | 100")
        page.screenshot("install")
        start = services.programs.wait_for_start("cmd", "the installer")
        # cmd runs the script in its own folder, named only by its file.
        self.assertEqual(start[0], ["/d", "/v:off", "/s", "/c", '"".\\setup.cmd""'])
        self.assertEqual(len(start), 1, "one start")

    def test_a_flood_of_progress_events_shows_the_last_one(self):
        # The core's event path at full rate, without a package: thousands of events as from one
        # 200 MB download; the page draws at most one a frame and ends on the last.
        page = self.page
        last = page.driver.execute_async("""
            const ipc = window.__LARCHMERE_IPC__;
            const total = 209715200, chunk = 65536, sends = [];
            let downloaded = 0, payload = null;
            while (downloaded < total) {
              downloaded = Math.min(total, downloaded + chunk);
              payload = { phase: 'download', downloaded, total, pct: Math.floor(downloaded * 100 / total) };
              sends.push(ipc.invoke('shell:automation|emit', { event: 'codex-install-progress', payload }));
            }
            Promise.all(sends).then(() => done({ payload, sent: sends.length }), (err) => done({ err }));""")
        self.assertEqual(last.get("sent"), 3200, last)
        text = size_text(last["payload"]["downloaded"], last["payload"]["total"])
        page.wait(f"const p = document.querySelector('.install-progress');"
                  f"return p && p.innerText.includes({json.dumps(text)}) && p.innerText.includes('下载中') &&"
                  "p.querySelector('[role=progressbar]').getAttribute('aria-valuenow') === '100';",
                  f"the progress line showing 下载中 {text} at 100 %")

    def test_apply_and_remove_a_skill(self):
        page = self.page
        page.go("Skill 市场")
        page.wait_for_text("PDF 工具")
        folder = self.home / ".codex" / "skills" / "pdf-tools"
        self.assertIn("pdf-tools.zip · v1.0", page.card_text("PDF 工具"))
        page.press("应用", within="PDF 工具")
        page.wait_for_element(page.card_xpath("PDF 工具") + "//*[normalize-space()='已应用']", "the badge 已应用")
        self.assertEqual((folder / "SKILL.md").read_text(), "# PDF tools\n")
        self.assertTrue((folder / "scripts" / "split.py").is_file())
        page.screenshot("skills")
        page.press("移除", within="PDF 工具")
        page.wait_for_element(page.card_xpath("PDF 工具") + "//button[normalize-space()='应用']", "the button 应用 again")
        self.assertNotIn("已应用", page.card_text("PDF 工具"))
        self.assertFalse(folder.exists())

    def test_the_balance_and_a_redeemed_code(self):
        page = self.page
        page.go("钱包 / 充值")
        page.wait_for_text("USR1NO2")
        balance = page.card_text("余额")
        # alice: quota 2,500,000 and used 500,000 at 500,000 a unit.
        self.assertRegex(balance, r"剩余额度\s+¥5\.00\s+已用额度\s+¥1\.00")
        rows = page.driver.execute("return [...document.querySelectorAll('main tbody tr')]"
                                   ".map((r) => [...r.cells].map((c) => c.innerText.trim()))")
        self.assertEqual([(r[0], r[4]) for r in rows], [("USR1NO2", "成功"), ("USR1NO1", "待支付")])
        page.screenshot("wallet")
        self.assertFalse(page.driver.enabled(page.button("兑换")), "no code yet")
        page.fill("兑换码", "   ")
        self.assertFalse(page.driver.enabled(page.button("兑换")), "a code of spaces")
        page.fill("兑换码", "  DEMO-CODE-500000  ")
        page.press("兑换")
        page.wait_for_text("兑换成功，余额已更新。")
        page.wait(f"return document.querySelector('main section .money').textContent === '¥6.00';",
                  "the balance ¥6.00")
        self.assertEqual(page.value("兑换码"), "")
        page.scroll_to_end()
        page.screenshot("wallet-records")
        page.fill("兑换码", "DEMO-CODE-500000")
        page.press("兑换")
        page.wait_for_text("兑换失败，请确认兑换码有效且未使用，然后重试。")
        self.assertIn("¥6.00", page.card_text("余额"), "a refused code changes nothing")

    def test_pay_opens_the_payment_address(self):
        page = self.page
        page.go("钱包 / 充值")
        page.wait_for_text("去支付（支付宝）")
        page.click(page.button("50"))
        page.click(page.button("微信"))
        page.press("去支付（微信）")
        page.wait_for_text("已在浏览器打开支付页面，完成后回来点「刷新」。")
        self.assertEqual(services.programs.wait_for_start("xdg-open", "the payment page"),
                         [["https://pay.example/submit.php"]])
        services.programs.clear()
        page.press("用 Stripe 支付")
        self.assertEqual(services.programs.wait_for_start("xdg-open", "the Stripe page"),
                         [["https://checkout.stripe.example/c/pay/cs_test"]])
        page.fill("金额", "")
        self.assertFalse(page.driver.enabled(page.button("去支付（微信）")), "no amount")
        self.assertFalse(page.driver.enabled(page.button("用 Stripe 支付")), "no amount")

    def test_save_settings(self):
        page = self.page
        page.go("设置")
        page.wait_for_text("当前版本 1.0.245")
        self.assertEqual(page.value("New API 地址（NEWAPI_BASE）"), services.gateway.base)
        # The address's placeholder is the default gateway the program was built with.
        self.assertEqual(page.driver.property(page.field("New API 地址（NEWAPI_BASE）"), "placeholder"),
                         build_setting("QUILLFEN_DEFAULT_GATEWAY"))
        page.screenshot("settings")
        page.fill("Codex 文本模型", "gpt-e2e-saved")
        page.watch_for("保存中…")
        page.press("保存")
        page.wait_for_text("设置已保存，自动配置结果可在「安装 Codex」查看。")
        self.assertTrue(page.seen())
        self.assertEqual(page.invoke("get_settings"),
                         {"ok": {"newapi_base": services.gateway.base, "model": "gpt-e2e-saved"}})
        page.fill("Codex 文本模型", "gpt-e2e-model")
        page.press("保存")
        page.wait_for_text("设置已保存")

    def test_every_screen_fits_the_minimum_window(self):
        page = self.page
        page.driver.set_window_rect(width=900, height=600)
        self.addCleanup(page.driver.set_window_rect, width=1040, height=720)
        for label, loaded in [("安装 Codex", "codex-win-x64.zip"), ("Skill 市场", "PDF 工具"),
                              ("钱包 / 充值", "USR1NO2"), ("设置", "当前版本 1.0.245")]:
            with self.subTest(screen=label):
                page.go(label)
                page.wait_for_text(loaded)
                page.screenshot("min-" + re.sub(r"\W+", "", label.split()[0]))
                self.assertEqual(page.driver.execute(OVERFLOWING), [])


class DarkScreensTest(unittest.TestCase):
    """Every screen in the dark palette, for the screenshots."""

    def test_each_screen(self):
        page = services.start(palette="dark")
        self.addCleanup(page.close)
        page.sign_in_ready()
        for label, loaded, name in [("安装 Codex", "codex-win-x64.zip", "install"), ("Skill 市场", "PDF 工具", "skills"),
                                    ("钱包 / 充值", "USR1NO2", "wallet"), ("设置", "当前版本 1.0.245", "settings")]:
            page.go(label)
            page.wait_for_text(loaded)
            page.screenshot(name)
            if name == "wallet":
                page.scroll_to_end()
                page.screenshot("wallet-records")
            self.assertEqual(page.driver.execute("return getComputedStyle(document.body).backgroundColor"),
                             "rgb(29, 26, 24)")


if __name__ == "__main__":
    unittest.main()
