"""Start-up, memory and bridge figures of the real window, against a minimal WebKitGTK window
showing the same page and against the page's floor on the same bridge.

    python3 bench/shell/shell_bench.py BINARY MINIMAL_WINDOW DIST [rounds]

Needs DISPLAY (scripts/bench starts Xvfb). Both windows are started by WebKitWebDriver, the way
tests/e2e drive the program. Prints one line per figure.
"""

import json
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import subprocess  # noqa: E402

from webdriver import WebDriverError, free_port, request  # noqa: E402

SETTINGS = {"newapi_base": "https://gw.bench.example:88", "model": "gpt-bench-model"}

# The first paint of the page, which is its boot view, in milliseconds since the epoch.
FIRST_PAINT = """
const paint = performance.getEntriesByName('first-contentful-paint')[0];
return paint ? performance.timeOrigin + paint.startTime : null;
"""

# Milliseconds per call of `n` calls of `cmd`, one after another or all at once.
CALLS = """
const [cmd, n, atOnce, done] = arguments;
const ipc = window.__LARCHMERE_IPC__;
const call = () => ipc.invoke(cmd, {}).then(() => {}, () => {});
(async () => {
  const start = performance.now();
  if (atOnce) await Promise.all(Array.from({ length: n }, call));
  else for (let i = 0; i < n; i++) await call();
  done((performance.now() - start) / n);
})();
"""


class Window:
    def __init__(self, binary, args):
        self.home = Path(tempfile.mkdtemp(prefix="quillfen-bench-"))
        for d in ("home", "config/quillfen", "local", "tmp"):
            (self.home / d).mkdir(parents=True, exist_ok=True)
        (self.home / "config/quillfen/settings.json").write_text(json.dumps(SETTINGS))
        env = dict(os.environ, HOME=str(self.home / "home"), XDG_CONFIG_HOME=str(self.home / "config"),
                   XDG_DATA_HOME=str(self.home / "local"), TMPDIR=str(self.home / "tmp"), NO_AT_BRIDGE="1")
        port = free_port()
        self.log = open(self.home / "driver.log", "wb")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=self.log,
                                       stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{port}"
        for _ in range(400):
            try:
                request(self.base, "GET", "/status")
                break
            except Exception:
                time.sleep(0.01)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": str(binary), "args": args}}}}
        self.started = time.time() * 1000
        self.session = request(self.base, "POST", "/session", caps)["sessionId"]
        self.call("POST", "/timeouts", {"script": 600_000})

    def call(self, method, path, body=None):
        return request(self.base, method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def startup_ms(self):
        while True:
            painted = self.execute(FIRST_PAINT)
            if painted is not None:
                return painted - self.started
            time.sleep(0.005)

    def browser_pid(self):
        return int(Path(f"/proc/{self.driver.pid}/task/{self.driver.pid}/children").read_text().split()[0])

    def main_rss_kib(self):
        for line in Path(f"/proc/{self.browser_pid()}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        raise SystemExit("no VmRSS")

    def close(self):
        browser = self.browser_pid()
        try:
            request(self.base, "DELETE", f"/session/{self.session}")
        except WebDriverError:
            pass  # the minimal window has no say in how its window closes
        finally:
            try:
                os.kill(browser, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.driver.terminate()
            self.driver.wait()
            self.log.close()
            shutil.rmtree(self.home, ignore_errors=True)


def line(what, ratios, reference):
    ratios = sorted(ratios)
    print(f"{what}: {statistics.median(ratios):.2f} × {reference} "
          f"(median of {len(ratios)} rounds; {ratios[0]:.2f}–{ratios[-1]:.2f})", flush=True)


def main():
    binary, minimal, dist = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    figures = {k: [] for k in ("start", "rss", "seq", "burst", "burst_seq")}
    raw = {k: [] for k in ("seq_ms", "floor_ms", "burst_ms", "burst_floor_ms")}
    for r in range(rounds):
        measured = {}
        order = [("app", binary, ["--automation"]), ("minimal", minimal, [dist, "--automation"])]
        if r % 2:
            order.reverse()
        # Each window twice (A B B A): the start-up is the faster of the two, the machine being shared.
        for turn, (name, program, args) in enumerate(order + order[::-1]):
            w = Window(program, args)
            try:
                start = w.startup_ms()
                time.sleep(1.0)  # the page settled on its first view
                rss = w.main_rss_kib()
                if name in measured:
                    measured[name] = (min(start, measured[name][0]), min(rss, measured[name][1]))
                else:
                    measured[name] = (start, rss)
                if name == "app" and turn < 2:
                    w.execute_async(CALLS, "get_settings", 200, False)  # warm up
                    runs = [("seq_ms", "get_settings", 10_000, False),
                            ("floor_ms", "bench_no_such_command", 10_000, False),
                            ("burst_ms", "get_settings", 1_000, True),
                            ("burst_floor_ms", "bench_no_such_command", 1_000, True)]
                    if r % 2:
                        runs.reverse()
                    got = {key: w.execute_async(CALLS, cmd, n, at_once) for key, cmd, n, at_once in runs}
                    for key, value in got.items():
                        raw[key].append(value)
                    figures["seq"].append(got["seq_ms"] / got["floor_ms"])
                    figures["burst"].append(got["burst_ms"] / got["burst_floor_ms"])
                    figures["burst_seq"].append(got["burst_ms"] / got["seq_ms"])
            finally:
                w.close()
        figures["start"].append(measured["app"][0] / measured["minimal"][0])
        figures["rss"].append(measured["app"][1] / measured["minimal"][1])
    line("start-up to the boot view", figures["start"], "minimal WebKitGTK window")
    line("main process memory at the first view", figures["rss"], "minimal WebKitGTK window")
    line("10,000 sequential get_settings, per call", figures["seq"], "the floor (unknown command)")
    line("1,000 concurrent get_settings, per call", figures["burst"], "the floor's burst")
    line("1,000 concurrent get_settings, per call", figures["burst_seq"], "sequential get_settings")
    us = {k: statistics.median(v) * 1000 for k, v in raw.items()}
    print(f"  (per call, µs: sequential {us['seq_ms']:.0f}, floor {us['floor_ms']:.0f}, "
          f"burst {us['burst_ms']:.0f}, floor burst {us['burst_floor_ms']:.0f})", flush=True)


if __name__ == "__main__":
    main()
