"""Sign-in, the frame and sign-out in the real window, against the standalone test gateway, driven
by visible texts and roles. Saves screenshots of the card and the frame to build/e2e/. Run by
scripts/test-e2e, which provides the display."""

import shutil
import tempfile
import unittest

from harness import CARD, CHECKING, READY, Services

services = None


def setUpModule():
    global services
    services = Services()


def tearDownModule():
    services.close()


class SignInTest(unittest.TestCase):
    def start(self, home=None):
        page = services.start(home=home)
        self.addCleanup(page.close)
        return page

    def test_the_card_on_both_tabs_and_a_wrong_password(self):
        page = self.start()
        page.wait_for_text(CARD)
        self.assertEqual(page.driver.property(page.tab("登录"), "ariaSelected"), "true")
        self.assertEqual(page.driver.property(page.field("用户名"), "placeholder"), "New API 用户名")
        page.screenshot("card-login")
        page.fill("用户名", "alice")
        page.click(page.tab("注册"))
        page.wait_for_text("邮箱验证码")
        self.assertNotIn("记住我", page.text())
        self.assertEqual(page.value("用户名"), "alice", "switching tabs keeps the fields")
        self.assertFalse(page.driver.enabled(page.button("发验证码")), "no e-mail yet")
        page.fill("邮箱", "alice@example.com")
        self.assertTrue(page.driver.enabled(page.button("发验证码")))
        page.screenshot("card-register")
        page.click(page.tab("登录"))
        page.sign_in("alice", "not-her-password")
        page.wait_for_text("登录失败，请检查用户名和密码后重试。")
        self.assertEqual(page.alerts(), ["登录失败，请检查用户名和密码后重试。"])
        self.assertEqual(page.value("用户名"), "alice", "the fields stay")
        page.screenshot("card-error")

    def test_sign_in_with_a_password_then_sign_out(self):
        page = self.start()
        page.wait_for_text(CARD)
        page.watch_for(CHECKING)
        page.sign_in("alice", "alice-password")
        page.wait_for_text(READY)
        self.assertTrue(page.seen(), "the setup state went through checking")
        self.assertEqual(page.driver.property(page.nav("安装 Codex"), "ariaCurrent"), "page")
        self.assertIn("当前模型", page.card_text("Codex 配置"))
        self.assertIn("Alice", page.text())
        page.screenshot("frame")
        page.press("退出登录")
        page.wait_for_text(CARD)
        self.assertEqual(page.value("用户名"), "", "a fresh card")

    def test_a_second_factor_account(self):
        page = self.start()
        page.sign_in("bob", "bob-password")
        page.wait_for_text("该账号开启了两步验证，请输入验证码。")
        page.screenshot("card-2fa")
        page.fill("2FA 验证码 / 备用码", "000000")
        page.press("验证并登录")
        page.wait_for_text("验证失败，请检查验证码后重试。")
        page.press("返回")
        page.wait_for_text(CARD)
        page.sign_in("bob", "bob-password")
        page.wait_for_text("该账号开启了两步验证，请输入验证码。")
        page.fill("2FA 验证码 / 备用码", "123456")
        page.press("验证并登录")
        page.wait_for_text(READY)
        self.assertIn("Bob", page.text())

    def test_remember_me_signs_in_by_itself_after_a_restart(self):
        home = tempfile.mkdtemp(prefix="larchmere-e2e-")
        self.addCleanup(shutil.rmtree, home, True)
        first = services.start(home=home)
        first.sign_in("alice", "alice-password", remember=True)
        first.wait_for_text("退出登录")
        first.close()

        again = self.start(home=home)
        again.wait_for_text("退出登录")
        self.assertIn("Alice", again.text())
        self.assertNotIn("记住我", again.text())
        # Signing out keeps the remembered credentials: the next start signs in by itself again.
        again.press("退出登录")
        again.wait_for_text(CARD)
        again.close()

        third = self.start(home=home)
        third.wait_for_text(READY)
        self.assertIn("Alice", third.text())


class DarkSignInTest(unittest.TestCase):
    """The card with the system preferring a dark appearance."""

    def test_the_card_follows_the_dark_preference(self):
        page = services.start(palette="dark")
        self.addCleanup(page.close)
        page.wait_for_text(CARD)
        background = page.driver.execute("return getComputedStyle(document.body).backgroundColor")
        self.assertEqual(background, "rgb(29, 26, 24)")
        page.screenshot("card-login")
        page.click(page.tab("注册"))
        page.wait_for_text("邮箱验证码")
        page.screenshot("card-register")
        page.click(page.tab("登录"))
        page.sign_in("alice", "not-her-password")
        page.wait_for_text("登录失败，请检查用户名和密码后重试。")
        page.screenshot("card-error")
        page.sign_in("bob", "bob-password")
        page.wait_for_text("该账号开启了两步验证，请输入验证码。")
        page.screenshot("card-2fa")


if __name__ == "__main__":
    unittest.main()
