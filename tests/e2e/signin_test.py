"""Sign-in, the frame and sign-out in the real window, against the standalone test gateway, driven
by visible texts and roles. Saves screenshots of the card and the frame in both palettes to
build/e2e/. Run by scripts/test-e2e, which provides the display."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from webdriver import App, WebDriverError

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("LARCHMERE_BINARY", ROOT / "build" / "larchmere"))
GATEWAY = Path(os.environ.get("LARCHMERE_TEST_GATEWAY", BINARY.parent / "test_gateway"))
ARTIFACTS = Path(os.environ.get("E2E_ARTIFACTS", ROOT / "build" / "e2e"))

CHECKING = "正在检查已有 Key 并完成本机配置…"
READY = "本机配置已就绪"

services = {}


def setUpModule():
    # The gateway prints its address first; the Secret Service (for remember-me) prints its bus
    # address and stops when its standard input closes.
    gateway = subprocess.Popen([str(GATEWAY)], stdout=subprocess.PIPE, text=True)
    services["gateway"] = gateway
    first = gateway.stdout.readline()
    if " at " not in first:
        raise RuntimeError(f"test_gateway did not start: {first!r}")
    services["base"] = first.split(" at ", 1)[1].strip()
    secrets = subprocess.Popen([str(ROOT / "scripts" / "test-env"), "--serve"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    services["secrets"] = secrets
    services["bus"] = secrets.stdout.readline().strip()
    if not services["bus"]:
        raise RuntimeError("no Secret Service for the tests")


def tearDownModule():
    if "secrets" in services:
        services["secrets"].stdin.close()
        services["secrets"].wait(timeout=20)
    if "gateway" in services:
        services["gateway"].terminate()
        services["gateway"].wait(timeout=20)


def xpath_text(text):
    """`text` as an XPath string literal (the texts here hold no double quotes)."""
    return f'"{text}"'


class Page:
    """The window's page, reached by what a person sees: texts, labels and roles."""

    def __init__(self, app):
        self.app = app
        self.driver = app.session

    def one(self, xpath):
        found = self.driver.find_all(xpath)
        if len(found) != 1:
            raise AssertionError(f"{len(found)} elements match {xpath}")
        return found[0]

    def button(self, name):
        return self.one(f"//button[not(@role)][normalize-space()={xpath_text(name)}]")

    def tab(self, name):
        return self.one(f"//*[@role='tab'][normalize-space()={xpath_text(name)}]")

    def nav(self, label):
        return self.one(f"//nav//button[contains(normalize-space(), {xpath_text(label)})]")

    def field(self, label):
        t = xpath_text(label)
        return self.one(f"//label[normalize-space()={t}]//input | //input[@id=//label[normalize-space()={t}]/@for]")

    def fill(self, label, text):
        field = self.field(label)
        self.driver.clear(field)
        self.driver.send_keys(field, text)

    def click(self, element):
        self.driver.click(element)

    def text(self):
        return self.driver.execute("return document.body.innerText")

    def alert(self):
        return self.driver.execute(
            "return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText).join('\\n')")

    def wait_for_text(self, text):
        """Waits until `text` is on the page and painted (two frames later)."""
        try:
            return self._wait_for_text(text)
        except WebDriverError as e:
            raise AssertionError(f"{text!r} never showed; the page reads: {self.text()!r}") from e

    def _wait_for_text(self, text):
        return self.driver.execute_async("""
            const text = arguments[0];
            const seen = () => document.body.innerText.includes(text);
            const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
            if (seen()) return painted();
            new MutationObserver((_, o) => { if (seen()) { o.disconnect(); painted(); } })
                .observe(document.body, { childList: true, subtree: true, characterData: true });
        """, text)

    def watch_for(self, text):
        """From now on, notes whether `text` ever appears; read with seen()."""
        self.driver.execute("""
            const text = arguments[0];
            window.__seen = false;
            const note = () => { window.__seen ||= document.body.textContent.includes(text); };
            new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
        """, text)

    def seen(self):
        return self.driver.execute("return window.__seen === true")

    def sign_in(self, username, password, remember=False):
        self.wait_for_text("记住我（下次自动登录）")
        self.fill("用户名", username)
        self.fill("密码", password)
        box = self.one("//label[normalize-space()='记住我（下次自动登录）']//input[@type='checkbox']")
        if self.driver.property(box, "checked") != remember:
            self.click(box)
        self.click(self.button("登录"))

    def screenshot(self, name):
        png = self.driver.screenshot(ARTIFACTS / f"{name}.png")
        assert png.startswith(b"\x89PNG")


class SignInCases:
    """The cases run in each palette."""

    palette = "light"
    extra_env = {}

    def start(self, home=None):
        env = {"DBUS_SESSION_BUS_ADDRESS": services["bus"], **self.extra_env}
        app = App(BINARY, settings={"newapi_base": services["base"], "model": "gpt-4o"}, env=env, home=home)
        self.addCleanup(app.close)
        return Page(app)

    def shot(self, page, name):
        page.screenshot(f"{name}-{self.palette}")

    def test_the_card_on_both_tabs_and_a_wrong_password(self):
        page = self.start()
        page.wait_for_text("记住我（下次自动登录）")
        self.assertEqual(page.driver.property(page.tab("登录"), "ariaSelected"), "true")
        self.shot(page, "card-login")
        page.click(page.tab("注册"))
        page.wait_for_text("邮箱验证码")
        self.assertNotIn("记住我", page.text())
        self.shot(page, "card-register")
        page.click(page.tab("登录"))
        page.sign_in("alice", "not-her-password")
        page.wait_for_text("登录失败，请检查用户名和密码后重试。")
        self.assertEqual(page.alert(), "登录失败，请检查用户名和密码后重试。")
        self.assertEqual(page.driver.property(page.field("用户名"), "value"), "alice", "the fields stay")
        self.shot(page, "card-error")

    def test_sign_in_with_a_password_then_sign_out(self):
        page = self.start()
        page.watch_for(CHECKING)
        page.sign_in("alice", "alice-password")
        page.wait_for_text(READY)
        self.assertTrue(page.seen(), "the setup state went through checking")
        self.assertEqual(page.driver.property(page.nav("安装 Codex"), "ariaCurrent"), "page")
        self.assertIn("Alice", page.text())
        self.shot(page, "frame")
        page.click(page.button("退出登录"))
        page.wait_for_text("记住我（下次自动登录）")
        self.assertEqual(page.driver.property(page.field("用户名"), "value"), "", "a fresh card")

    def test_a_second_factor_account(self):
        page = self.start()
        page.sign_in("bob", "bob-password")
        page.wait_for_text("该账号开启了两步验证，请输入验证码。")
        self.shot(page, "card-2fa")
        page.fill("2FA 验证码 / 备用码", "000000")
        page.click(page.button("验证并登录"))
        page.wait_for_text("验证失败，请检查验证码后重试。")
        page.fill("2FA 验证码 / 备用码", "123456")
        page.click(page.button("验证并登录"))
        page.wait_for_text("退出登录")
        self.assertIn("Bob", page.text())


class SignInTest(SignInCases, unittest.TestCase):
    def test_remember_me_signs_in_by_itself_after_a_restart(self):
        home = tempfile.mkdtemp(prefix="larchmere-e2e-")
        self.addCleanup(shutil.rmtree, home, True)
        first = self.start(home=home)
        first.sign_in("alice", "alice-password", remember=True)
        first.wait_for_text("退出登录")
        first.app.close()

        again = self.start(home=home)
        again.wait_for_text("退出登录")
        self.assertIn("Alice", again.text())
        self.assertNotIn("记住我", again.text())
        # Signing out keeps the remembered credentials: the next start signs in by itself again.
        again.click(again.button("退出登录"))
        again.wait_for_text("记住我（下次自动登录）")
        again.app.close()

        third = self.start(home=home)
        third.wait_for_text("退出登录")
        self.assertIn("Alice", third.text())


class DarkSignInTest(SignInCases, unittest.TestCase):
    """The same screens with the system preferring a dark appearance."""

    palette = "dark"
    extra_env = {"GTK_THEME": "Adwaita:dark"}

    def test_the_page_follows_the_dark_preference(self):
        page = self.start()
        self.assertTrue(page.driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches"))
        page.wait_for_text("记住我（下次自动登录）")
        background = page.driver.execute("return getComputedStyle(document.body).backgroundColor")
        self.assertEqual(background, "rgb(29, 26, 24)")


if __name__ == "__main__":
    unittest.main()
