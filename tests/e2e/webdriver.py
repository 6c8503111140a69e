"""A small W3C WebDriver client for WebKitWebDriver, and the application under it.

WebKitWebDriver starts the real program itself (capability webkitgtk:browserOptions with the
program as binary and --automation as its argument), so the tests drive the real window with the
embedded page and the native core behind it.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the key of an element reference
REQUEST_TIMEOUT = 120  # seconds


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _call(self, method, path, body=None):
        return request(self.base, method, f"/session/{self.id}{path}", body)

    def title(self):
        return self._call("GET", "/title")

    def url(self):
        return self._call("GET", "/url")

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._call("POST", "/window/rect", rect)

    def refresh(self):
        return self._call("POST", "/refresh", {})

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs `script` with `done` as its last argument; returns what it passes to done."""
        wrapped = "const done = arguments[arguments.length - 1];\n" + script
        return self._call("POST", "/execute/async", {"script": wrapped, "args": list(args)})

    def find_all(self, xpath):
        """The elements matching `xpath`, as WebDriver element ids."""
        found = self._call("POST", "/elements", {"using": "xpath", "value": xpath})
        return [e[ELEMENT] for e in found]

    def click(self, element):
        self._call("POST", f"/element/{element}/click", {})

    def send_keys(self, element, text):
        self._call("POST", f"/element/{element}/value", {"text": text})

    def chord(self, *keys):
        """Presses `keys` together on whatever has focus, then releases them (e.g. Shift+Tab)."""
        steps = [{"type": "keyDown", "value": k} for k in keys] + [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def clear(self, element):
        self._call("POST", f"/element/{element}/clear", {})

    def property(self, element, name):
        return self._call("GET", f"/element/{element}/property/{name}")

    def enabled(self, element):
        return self._call("GET", f"/element/{element}/enabled")

    def text(self, element):
        return self._call("GET", f"/element/{element}/text")

    def set_timeouts(self, **timeouts):
        self._call("POST", "/timeouts", timeouts)

    def screenshot(self, path):
        png = base64.b64decode(self._call("GET", "/screenshot"))
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_bytes(png)
        return png

    def close(self, timeout=REQUEST_TIMEOUT):
        request(self.base, "DELETE", f"/session/{self.id}", timeout=timeout)


def request(base, method, path, body=None, timeout=REQUEST_TIMEOUT):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        # Longer than any script the tests run: their waits end on their own with a message.
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            reply = json.loads(resp.read() or b"{}")
    except urllib.error.HTTPError as e:
        reply = json.loads(e.read() or b"{}")
        value = reply.get("value", {})
        raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
    return reply.get("value")


class App:
    """The program under WebKitWebDriver, with a private home folder and its own settings."""

    def __init__(self, binary, settings=None, env=None, home=None):
        """With `home`, the program runs again on the folders of an earlier run, which it keeps."""
        self.keep_home = home is not None
        self.home = Path(home) if home is not None else Path(tempfile.mkdtemp(prefix="larchmere-e2e-"))
        self.config = self.home / "config"
        for d in ("home", "config", "local", "tmp"):
            (self.home / d).mkdir(exist_ok=True)
        if settings is not None:
            (self.config / "quillfen").mkdir(exist_ok=True)
            (self.config / "quillfen" / "settings.json").write_text(json.dumps(settings, indent=2))
        environment = dict(os.environ)
        environment.update({
            "HOME": str(self.home / "home"),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.home / "local"),
            "TMPDIR": str(self.home / "tmp"),
            "NO_AT_BRIDGE": "1",  # no accessibility bus on a machine without D-Bus
        })
        environment.update(env or {})
        self.port = free_port()
        self.log = open(self.home / "webdriver.log", "wb")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=environment,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        self._wait_for_driver()
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(binary), "args": ["--automation"]},
        }}}
        created = request(self.base, "POST", "/session", caps)
        self.session = Session(self.base, created["sessionId"])
        self.capabilities = created["capabilities"]

    def _wait_for_driver(self):
        for _ in range(200):
            if self.driver.poll() is not None:
                raise WebDriverError("WebKitWebDriver ended at start: " + self.driver_log())
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise WebDriverError("WebKitWebDriver did not start listening")

    def driver_log(self):
        self.log.flush()
        return (self.home / "webdriver.log").read_text(errors="replace")

    def close(self, timeout=REQUEST_TIMEOUT):
        """Ends the session and the driver; with a short `timeout`, a session that does not answer
        (its program restarted) is left to the driver's end."""
        if self.driver.poll() is not None:
            return  # closed already
        try:
            self.session.close(timeout)
        except (WebDriverError, OSError):
            if timeout == REQUEST_TIMEOUT:
                raise
        finally:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
            self.log.close()
            if not self.keep_home:
                shutil.rmtree(self.home, ignore_errors=True)
