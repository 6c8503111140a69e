"""The page's latency while an install's bytes arrive: the real window, signed in to the test
gateway, installs a 200 MB package while the page calls get_settings one call after the other.
Only calls in flight while bytes arrive count (from the first progress event with bytes to the
last "download" event); the page's calls and the events it received in that span are counted,
and the CPU time of the window's process and of WebKit's web process over the same span is read
from /proc. The reference is the same page at rest: get_settings one after the other, no install.

    python3 bench/shell/install_bench.py BINARY GATEWAY [rounds]

Needs DISPLAY (scripts/bench starts Xvfb). Prints one line per figure.
"""

import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

BIG = 200 * 1024 * 1024
NAME = "codex-big-win.zip"

# Starts the page's probe: every progress event and every get_settings call, with page times.
PROBE = """
const ipc = window.__LARCHMERE_IPC__;
const probe = window.__probe = { origin: performance.timeOrigin, calls: [], events: [], running: true };
probe.finished = new Promise((resolve) => {
  ipc.listen('codex-install-progress', (e) => {
    probe.events.push([performance.now(), e.payload.phase, e.payload.downloaded]);
    if (e.payload.phase === 'done') resolve();
  });
});
(async () => {
  while (probe.running) {
    const t0 = performance.now();
    await ipc.invoke('get_settings', {});
    probe.calls.push([t0, performance.now()]);
  }
})();
"""

# Calls get_settings one after the other for `ms` milliseconds; resolves with each call's time.
AT_REST = """
const [ms] = arguments;
const ipc = window.__LARCHMERE_IPC__;
(async () => {
  const times = [];
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const t0 = performance.now();
    await ipc.invoke('get_settings', {});
    times.push(performance.now() - t0);
  }
  done(times);
})();
"""


def percentile(sorted_values, q):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * q))]


def children(pid):
    out = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        out += [int(c) for c in (task / "children").read_text().split()]
    return out


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class CpuSampler:
    """Samples the CPU time of some processes every 50 ms, with the wall clock (epoch ms)."""

    def __init__(self, pids):
        self.pids = pids
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                self.samples.append((time.time() * 1000, [cpu_seconds(p) for p in self.pids]))
            except OSError:
                pass
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()

    def cpus(self, start_ms, end_ms):
        """Average CPUs of each process between the samples nearest inside [start, end]."""
        inside = [s for s in self.samples if start_ms <= s[0] <= end_ms]
        if len(inside) < 2:
            return [float("nan")] * len(self.pids)
        (t0, a), (t1, b) = inside[0], inside[-1]
        return [(y - x) / ((t1 - t0) / 1000) for x, y in zip(a, b)]


def make_resources(harness, folder):
    codex = folder / "codex"
    codex.mkdir(parents=True)
    harness.big_package(codex / NAME, BIG)  # as in the end-to-end test
    (codex / "manifest.json").write_text(json.dumps({"files": [
        {"name": NAME, "version": "2.0.0", "description": "", "platform": "windows"}]}))


def one_round(harness, services, binary, rest_first):
    page = services.start(binary=Path(binary))
    try:
        page.sign_in_ready()
        page.wait_for_text(NAME)
        page.driver.set_timeouts(script=600_000)

        def at_rest():
            times = sorted(page.driver.execute_async(AT_REST, 3000))
            return percentile(times, 0.5), percentile(times, 0.99)

        rest = at_rest() if rest_first else None
        browser = children(page.app.driver.pid)[0]
        web = [p for p in children(browser) if Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces")]
        sampler = CpuSampler([browser] + web[:1])
        page.driver.execute(PROBE)
        page.press("安装", within="可选安装包")
        # Waits on the probe, not on the page's text: watching the document would lay it out
        # on every change and cost the page more than the install itself.
        page.driver.execute_async("window.__probe.finished.then(() => done(true));")
        page.wait_for_text(f"已启动安装程序：{NAME} (v2.0.0)", timeout=300)
        page.wait_for_text(harness.READY, timeout=60)
        probe = page.driver.execute("window.__probe.running = false; return window.__probe;")
        sampler.stop()
        if rest is None:
            rest = at_rest()
    finally:
        page.close()

    downloads = [e for e in probe["events"] if e[1] == "download"]
    with_bytes = [e for e in downloads if e[2] > 0]
    start, end = with_bytes[0][0], downloads[-1][0]
    # Every call in flight while bytes arrive, however long it took.
    during = sorted(t1 - t0 for t0, t1 in probe["calls"] if t0 <= end and t1 >= start)
    events = sum(1 for e in probe["events"] if start <= e[0] <= end)
    cpus = sampler.cpus(probe["origin"] + start, probe["origin"] + end)
    return {"p50": percentile(during, 0.5), "p99": percentile(during, 0.99), "calls": len(during), "events": events,
            "seconds": (end - start) / 1000, "rest_p50": rest[0], "rest_p99": rest[1], "main_cpus": cpus[0],
            "web_cpus": cpus[1] if len(cpus) > 1 else float("nan")}


def spread(values, fmt="{:.1f}"):
    values = sorted(values)
    return f"{fmt.format(statistics.median(values))} ({fmt.format(values[0])}–{fmt.format(values[-1])})"


def main():
    binary, gateway = sys.argv[1:3]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.environ["LARCHMERE_TEST_GATEWAY"] = gateway
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
    import harness  # noqa: E402  (reads the gateway's path when imported)

    folder = Path(tempfile.mkdtemp(prefix="quillfen-bench-install-"))
    try:
        make_resources(harness, folder)
        services = harness.Services(secrets=False, resources=folder)
        try:
            got = [one_round(harness, services, binary, rest_first=r % 2 == 0) for r in range(rounds)]
        finally:
            services.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    n = len(got)
    ratios = sorted(g["p99"] / g["rest_p99"] for g in got)
    print(f"get_settings while the install's bytes arrive, p99: {spread([g['p99'] for g in got])} ms, "
          f"p50: {spread([g['p50'] for g in got])} ms (median and range of {n} rounds; goal p99 ≤ 100 ms)", flush=True)
    print(f"  p99 {statistics.median(ratios):.2f} × the page at rest (median of {n} rounds; {ratios[0]:.2f}–"
          f"{ratios[-1]:.2f}); at rest p99 {spread([g['rest_p99'] for g in got])} ms", flush=True)
    print(f"  calls counted {spread([g['calls'] for g in got], '{:.0f}')}, events the page received "
          f"{spread([g['events'] for g in got], '{:.0f}')}, transfer {spread([g['seconds'] for g in got], '{:.2f}')} s; "
          f"CPUs: web process {spread([g['web_cpus'] for g in got], '{:.2f}')}, window's process "
          f"{spread([g['main_cpus'] for g in got], '{:.2f}')}", flush=True)


if __name__ == "__main__":
    main()
