"""What the end-to-end tests share: the programs under test, the services around them (the test
gateway with its resource folder, a Secret Service, stand-ins for the programs the core and the
shell start), and the page reached as a person reaches it, by visible texts, labels and roles.

Waits end after E2E_WAIT seconds (default 20) with the page's text in the failure message; none
of them sleeps a fixed time.
"""

import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

from webdriver import App, WebDriverError

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("LARCHMERE_BINARY", ROOT / "build" / "larchmere"))
GATEWAY = Path(os.environ.get("LARCHMERE_TEST_GATEWAY", BINARY.parent / "test_gateway"))
ARTIFACTS = Path(os.environ.get("E2E_ARTIFACTS", ROOT / "build" / "e2e"))
WAIT = float(os.environ.get("E2E_WAIT", "20"))
DARK = {"GTK_THEME": "Adwaita:dark"}  # WebKitGTK then reports prefers-color-scheme: dark

CARD = "记住我（下次自动登录）"  # on the sign-in card only
CHECKING = "正在检查已有 Key 并完成本机配置…"
READY = "配置已就绪"  # every source's ready text ends so


# --- services ------------------------------------------------------------------------------------


class Gateway:
    """The standalone test gateway; with `resources`, that folder is its resource folder."""

    def __init__(self, resources=None):
        args = [str(GATEWAY)] + (["--resources", str(resources)] if resources is not None else [])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        found = re.search(r" at (http://\S+)", first)
        if not found:
            self.process.kill()
            raise RuntimeError(f"the test gateway did not start: {first!r} {self.process.stderr.read()!r}")
        self.base = found.group(1)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=20)
        self.process.stdout.close()
        self.process.stderr.close()


class SecretService:
    """A private D-Bus session with a Secret Service, for remember-me; ends with close()."""

    def __init__(self):
        self.process = subprocess.Popen([str(ROOT / "scripts" / "test-env"), "--serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.bus = self.process.stdout.readline().strip()
        if not self.bus:
            raise RuntimeError("no Secret Service for the tests (scripts/test-env --serve)")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=20)
        self.process.stdout.close()


class Programs:
    """Stand-ins, first on PATH, for the programs the application starts: each notes its
    arguments (one file per start, one argument a line) and ends at once."""

    NAMES = ("cmd", "powershell", "msiexec", "explorer.exe", "xdg-open")

    def __init__(self, folder):
        self.bin = Path(folder) / "bin"
        self.log = Path(folder) / "started"
        self.bin.mkdir(parents=True)
        self.log.mkdir()
        for name in self.NAMES:
            script = self.bin / name
            script.write_text(f"""#!/bin/sh
f=$(mktemp '{self.log}/{name}.XXXXXX.part')
for a in "$@"; do printf '%s\\n' "$a"; done > "$f"
mv "$f" "${{f%.part}}"
""")
            script.chmod(0o755)

    def path(self):
        return f"{self.bin}:{os.environ.get('PATH', '')}"

    def clear(self):
        for f in self.log.iterdir():
            f.unlink()

    def starts(self, name):
        """The argument lists of every finished start of `name`, oldest first."""
        found = [f for f in self.log.iterdir() if f.name.startswith(name + ".") and not f.name.endswith(".part")]
        found.sort(key=lambda f: f.stat().st_mtime_ns)
        return [f.read_text().splitlines() for f in found]

    def wait_for_start(self, name, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.starts(name):
                return self.starts(name)
            time.sleep(0.05)
        raise AssertionError(f"{what}: {name} was not started within {WAIT:.0f} s")


def write_zip(path, entries, stored=False):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)


def big_package(path, size):
    """A stored ZIP holding a fake installer and `size` bytes of payload, so that its download is
    the full size; one block written again and again is cheap."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("Codex/setup.cmd", "@echo off\r\n")
        with z.open("Codex/payload.bin", "w", force_zip64=True) as f:
            block = bytes(range(256)) * 4096
            for _ in range(size // len(block)):
                f.write(block)


def resource_folder(root, codex=(), skills=()):
    """Writes a gateway resource folder: `codex` and `skills` are (manifest entry, content) pairs,
    the content a ZIP's entries by name, or the file's bytes; each is written under the entry's
    name."""
    for kind, items in (("codex", codex), ("skills", skills)):
        folder = Path(root) / kind
        folder.mkdir(parents=True, exist_ok=True)
        for entry, content in items:
            if isinstance(content, bytes):
                (folder / entry["name"]).write_bytes(content)
            else:
                write_zip(folder / entry["name"], content)
        (folder / "manifest.json").write_text(
            json.dumps({"files": [entry for entry, _ in items]}, ensure_ascii=False))
    return Path(root)


class Services:
    """A gateway with a resource folder, a Secret Service and the program stand-ins, for one
    test module; close() ends them and removes their files."""

    def __init__(self, codex=(), skills=(), secrets=True, resources=None):
        self.work = Path(tempfile.mkdtemp(prefix="larchmere-e2e-services-"))
        self.resources = resources if resources is not None else resource_folder(self.work / "resources", codex,
                                                                                 skills)
        self.programs = Programs(self.work)
        self.gateway = self.secrets = None
        try:
            self.gateway = Gateway(self.resources)
            self.secrets = SecretService() if secrets else None
        except BaseException:
            self.close()
            raise

    def env(self, palette="light", **extra):
        env = {"PATH": self.programs.path(), "LARCHMERE_AUTOMATION_HOOKS": "1"}
        if self.secrets:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.secrets.bus
        if palette == "dark":
            env.update(DARK)
        env.update(extra)
        return env

    def settings(self, model="gpt-e2e-model"):
        return {"newapi_base": self.gateway.base, "model": model}

    def start(self, palette="light", binary=BINARY, home=None, env=None):
        """The application against this gateway, as a Page."""
        app = App(binary, settings=self.settings(), env=self.env(palette, **(env or {})), home=home)
        page = Page(app, palette)
        try:
            dark = page.driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches")
            if dark != (palette == "dark"):
                raise AssertionError(f"the window is not in the {palette} palette")
        except BaseException:
            app.close()
            raise
        return page

    def close(self):
        try:
            if self.gateway:
                self.gateway.close()
        finally:
            if self.secrets:
                self.secrets.close()
            shutil.rmtree(self.work, ignore_errors=True)


# --- the page ------------------------------------------------------------------------------------


SELECT_ALL = "\ue009a"  # Control+A
BACKSPACE = "\ue003"


def literal(text):
    """`text` as an XPath string literal."""
    if '"' not in text:
        return f'"{text}"'
    return "concat(" + ", '\"', ".join(f'"{part}"' for part in text.split('"')) + ")"


# Resolves with the condition's first truthy value, checked after every change of the document
# and then two frames later so that a screenshot shows it painted; or with {timeout, text}. The
# condition is pasted into the script: the page's content policy refuses eval and new Function.
WAIT_SCRIPT = r"""
const [ms] = arguments;
const condition = () => { CONDITION };
const check = () => { try { return condition(); } catch (e) { return false; } };
let observer = null;
const timer = setTimeout(() => {
  if (observer) observer.disconnect();
  done({ timeout: true, text: document.body.innerText });
}, ms);
// Two frames, then until the colour fades have ended (a bounded number of frames).
const painted = (value) => {
  clearTimeout(timer);
  let frames = 0;
  const settle = () => {
    frames += 1;
    if (frames >= 2 && (document.getAnimations().length === 0 || frames > 60)) done({ value });
    else requestAnimationFrame(settle);
  };
  requestAnimationFrame(settle);
};
const first = check();
if (first) painted(first);
else {
  observer = new MutationObserver(() => {
    const value = check();
    if (value) { observer.disconnect(); painted(value); }
  });
  observer.observe(document.documentElement,
                   { childList: true, subtree: true, characterData: true, attributes: true });
}
"""

INVOKE = """
const [cmd, args] = arguments;
window.__LARCHMERE_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));
"""


class Page:
    """The window's page, reached by what a person sees: texts, labels and roles."""

    def __init__(self, app, palette="light"):
        self.app = app
        self.palette = palette
        self.driver = app.session
        self.driver.set_timeouts(script=int((WAIT + 40) * 1000))

    def close(self):
        self.app.close()

    # Finding. Each finder wants exactly one match, so a test never clicks the wrong twin.

    def one(self, xpath, what=None):
        found = self.driver.find_all(xpath)
        if len(found) != 1:
            raise AssertionError(f"{len(found)} elements are {what or xpath}; the page reads: {self.text()!r}")
        return found[0]

    def button(self, name, within=None):
        """The button whose visible text is `name`, inside the card titled `within` if given."""
        scope = self.card_xpath(within) if within else ""
        return self.one(f"{scope}//button[not(@role)][normalize-space()={literal(name)}]", f"button {name!r}")

    def tab(self, name):
        return self.one(f"//*[@role='tab'][normalize-space()={literal(name)}]", f"tab {name!r}")

    def nav(self, label):
        return self.one(f"//nav//button[normalize-space(span[last()])={literal(label)}]", f"side-bar item {label!r}")

    def field(self, label):
        t = literal(label)
        return self.one(f"//label[normalize-space(span)={t} or normalize-space()={t}]//input"
                        f" | //input[@id=//label[normalize-space()={t}]/@for] | //input[@aria-label={t}]",
                        f"field {label!r}")

    @staticmethod
    def card_xpath(title):
        """A card (a section) with a heading or a bold title reading `title`."""
        t = literal(title)
        return f"//section[(h2|.//strong)[normalize-space()={t}]]"

    def card_text(self, title):
        self.one(self.card_xpath(title), f"card {title!r}")
        return self.driver.execute("return document.evaluate(arguments[0], document, null, "
                                   "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.innerText",
                                   self.card_xpath(title))

    # Acting.

    def click(self, element):
        self.driver.click(element)

    def press(self, name, within=None):
        button = self.button(name, within)
        if not self.driver.enabled(button):
            raise AssertionError(f"button {name!r} is disabled; the page reads: {self.text()!r}")
        self.click(button)

    def fill(self, label, text):
        # WebKitWebDriver now and then fails a key sequence with an "unknown error" and no message
        # (seen on a busy 2-core machine); the field is found and filled once more. Each attempt
        # selects and deletes what is there first, so a half-typed one leaves nothing behind.
        try:
            self._fill(label, text)
        except WebDriverError as e:
            if "unknown error" not in str(e):
                raise
            self._fill(label, text)

    def _fill(self, label, text):
        field = self.field(label)
        # As a person would: select what is there, delete it, type. (WebDriver's own clear sets
        # the value behind the page's back, which React does not see.) Each call releases the
        # modifier keys at its end; WebKitWebDriver ignores the key that would release them.
        self.driver.send_keys(field, SELECT_ALL)
        self.driver.send_keys(field, BACKSPACE + text)

    def go(self, label):
        """Opens a screen by its side-bar item and waits for its page head."""
        self.click(self.nav(label))
        self.wait(f"return [...document.querySelectorAll('main h1')].some((h) => h.textContent.trim() === "
                  f"{json.dumps(label)});", f"the screen {label!r}")

    # Reading.

    def text(self):
        try:
            return self.driver.execute("return document.body.innerText")
        except WebDriverError as e:
            return f"(unreadable: {e})"

    def alerts(self):
        return self.driver.execute(
            "return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText.trim())")

    def value(self, label):
        return self.driver.property(self.field(label), "value")

    # Waiting.

    def wait(self, condition, what, timeout=None):
        """Waits until the script `condition` (a function body) returns a truthy value; returns it."""
        ms = int((timeout or WAIT) * 1000)
        got = self.driver.execute_async(WAIT_SCRIPT.replace("CONDITION", condition), ms)
        if got.get("timeout"):
            raise AssertionError(f"{what} did not happen within {ms / 1000:.0f} s; the page reads: {got['text']!r}")
        return got["value"]

    def wait_for_text(self, text, timeout=None):
        return self.wait(f"return document.body.innerText.includes({json.dumps(text)});", f"{text!r} showing",
                         timeout)

    def wait_for_element(self, xpath, what, timeout=None):
        return self.wait(f"return !!document.evaluate({json.dumps(xpath)}, document, null, "
                         "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;", what, timeout)

    def wait_gone(self, text, timeout=None):
        return self.wait(f"return !document.body.innerText.includes({json.dumps(text)});", f"{text!r} going away",
                         timeout)

    def watch_for(self, text):
        """From now on notes whether `text` ever shows, however briefly; read with seen()."""
        self.driver.execute("""
            const text = arguments[0];
            window.__seen = document.body.textContent.includes(text);
            const note = () => { window.__seen ||= document.body.textContent.includes(text); };
            new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
        """, text)

    def seen(self):
        return self.driver.execute("return window.__seen === true")

    # The bridge, for what a person cannot see.

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(INVOKE, cmd, {} if args is None else args)

    # Whole steps.

    def signed_in(self):
        return bool(self.driver.find_all("//button[normalize-space()='退出登录']"))

    def sign_in(self, username="alice", password="alice-password", remember=False):
        self.wait_for_text(CARD)
        self.fill("用户名", username)
        self.fill("密码", password)
        box = self.one(f"//label[normalize-space()={literal(CARD)}]//input[@type='checkbox']", "the remember box")
        if self.driver.property(box, "checked") != remember:
            self.click(box)
        self.press("登录")

    def sign_in_ready(self, username="alice", password="alice-password"):
        """Signs in (unless signed in) and waits for the configuration to be ready."""
        if not self.signed_in():
            self.sign_in(username, password)
        self.wait_for_text("退出登录")
        self.go("安装 Codex")
        self.wait(f"const t = document.body.innerText; return t.includes({json.dumps(READY)}) || "
                  "t.includes('配置失败：');", "the configuration settling")
        if "配置失败：" in self.text():
            raise AssertionError(f"the configuration failed: {self.alerts()}")

    def sign_out(self):
        if self.signed_in():
            self.press("退出登录")
        self.wait_for_text(CARD)

    def scroll_to_end(self):
        """Scrolls the main area to its end, for a screenshot of what lies below the window."""
        self.driver.execute("const m = document.querySelector('main'); m.scrollTop = m.scrollHeight;")
        self.wait("return true;", "a redraw")

    def screenshot(self, name):
        png = self.driver.screenshot(ARTIFACTS / f"{name}-{self.palette}.png")
        assert png.startswith(b"\x89PNG")
        return png


# A resource folder for the screens: a small package holding a fake installer (started through `cmd`
# as the core starts a .cmd), and one skill.
CODEX_PACKAGES = [
    ({"name": "codex-win-x64.zip", "version": "1.0.0", "description": "Codex for Windows", "platform": "windows"},
     # Random, so that the download has a size to show (1.5 MB).
     {"Codex/setup.cmd": "@echo off\r\necho installing\r\n", "Codex/payload.bin": random.Random(7).randbytes(1572864)}),
    # Another system's, with a description as long as real ones: the table's columns must share the width.
    ({"name": "codex-macos-arm64.zip", "version": "1.0.0-beta.2",
      "description": "Codex 桌面版（macOS Apple 芯片），含命令行工具、自动更新组件与离线安装所需的全部文件", "platform": "macos"},
     {"Codex/install.sh": "#!/bin/sh\n"}),
]
SKILLS = [
    ({"name": "pdf-tools.zip", "version": "1.0", "description": "PDF 工具"},
     {"pdf-tools/SKILL.md": "# PDF tools\n", "pdf-tools/scripts/split.py": "print('ok')\n"}),
]
