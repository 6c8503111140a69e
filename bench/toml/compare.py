#!/usr/bin/env python3
"""Our TOML document against tomllib, tomlkit and toml++ on generated Codex-style files.

Each measurement runs in a child process of its own (bench_toml for the C++ libraries, this
script for the Python ones), so no library inherits another's heap. Rounds are interleaved: every
round measures every library on every size once, in an order that shifts from round to round, and
the ratios are taken within a round, so a machine busy with other work skews both sides alike.

A child times its operation until --min-time has passed (at least once) and reports its fastest
iteration; freeing what an iteration left (the tree, and the text) is timed apart. Peak heap is measured in the first round, in one more, untimed iteration: for the C++
libraries the bytes malloc reserved (counted by bench_toml's operator new), for the Python ones
what tracemalloc saw (the bytes asked for, so a little below what malloc reserved). Both count
only what the operation adds to the already loaded text.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

MIB = 1024 * 1024
SIZES = {"64K": 64 * 1024, "1M": MIB, "8M": 8 * MIB}
# (library, operation): "parse" reads the text; "edit" reads it, makes the three edits the Codex
# setup makes and renders the text again. tomllib only reads.
RUNS = [("quillfen", "parse"), ("quillfen", "edit"), ("toml++", "parse"), ("toml++", "edit"),
        ("tomllib", "parse"), ("tomlkit", "parse"), ("tomlkit", "edit")]
NEW_MODEL = "gpt-5.1-codex"
NEW_BASE = "https://gw.example.org:88/v1"


LABELS = {"parse": "parse", "free": "freeing the parsed tree", "edit": "parse+3 edits+render"}
# What is printed for each library: its runs, and the freeing of what its parse left.
FIGURES = [("quillfen", "parse"), ("quillfen", "free"), ("quillfen", "edit"), ("toml++", "parse"),
           ("toml++", "free"), ("toml++", "edit"), ("tomllib", "parse"), ("tomllib", "free"),
           ("tomlkit", "parse"), ("tomlkit", "free"), ("tomlkit", "edit")]


def size_name(size):
    return f"{size // MIB} MiB" if size >= MIB else f"{size // 1024} KiB"


# --- the Python side of one measurement ------------------------------------------------------

def python_child(tool, op, path, min_time, heap):
    import tomllib  # noqa: F401  (imported before timing, like the C++ libraries are linked)
    import tomlkit
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def run():
        """The tree, and the rendered text when there is one."""
        if tool == "tomllib":
            return [tomllib.loads(text)]
        doc = tomlkit.parse(text)
        if op == "parse":
            return [doc]
        doc["model"] = NEW_MODEL
        doc["model_provider"] = "newapi"
        doc["model_providers"]["newapi"]["base_url"] = NEW_BASE
        return [doc, tomlkit.dumps(doc)]

    result = {}
    best, best_free, spent, iterations = float("inf"), float("inf"), 0.0, 0
    while iterations < 1 or spent < min_time:
        start = time.perf_counter()
        left = run()
        made = time.perf_counter()
        left.clear()  # the last references: the tree is freed here
        freed = time.perf_counter()
        best, best_free = min(best, made - start), min(best_free, freed - made)
        spent, iterations = spent + freed - start, iterations + 1
    result.update(seconds=best, free_seconds=best_free, iterations=iterations)
    if heap:
        import tracemalloc
        tracemalloc.start()
        run()
        result["peak_heap"] = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
    print(json.dumps(result))


# --- the driver ------------------------------------------------------------------------------

def measure(args, tool, op, path, heap):
    if tool in ("quillfen", "toml++"):
        cmd = [args.bench, "--tool", "quillfen" if tool == "quillfen" else "tomlpp", "--op", op,
               "--file", path, "--min-time", str(args.min_time)]
        if not heap:
            cmd += ["--heap", "no"]
    else:
        cmd = [sys.executable, os.path.abspath(__file__), "child", "--tool", tool, "--op", op,
               "--file", path, "--min-time", str(args.min_time)]
        if heap:
            cmd += ["--heap"]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def spread(values, fmt):
    return f"{fmt.format(statistics.median(values))}  [{fmt.format(min(values))}-{fmt.format(max(values))}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="the bench_toml program")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="64K,1M,8M", help="from " + ",".join(SIZES))
    parser.add_argument("--min-time", type=float, default=0.3, help="seconds each child keeps timing")
    parser.add_argument("--tomlkit-budget", type=float, default=60.0,
                        help="seconds one tomlkit iteration may be expected to take; larger files are left out")
    args = parser.parse_args()
    sizes = [SIZES[s] for s in args.sizes.split(",")]

    work = tempfile.mkdtemp(prefix="bench-toml-")
    try:
        files = {}
        for size in sizes:
            files[size] = os.path.join(work, f"config-{size}.toml")
            with open(files[size], "w", encoding="utf-8", newline="\n") as f:
                f.write(generate.generate(size))
        actual = {size: os.path.getsize(path) for size, path in files.items()}

        load = os.getloadavg()[0]
        print(f"TOML benchmark: {args.rounds} rounds, nproc {len(os.sched_getaffinity(0))},"
              f" load average {load:.1f} at the start")
        for size in sizes:
            print(f"  {size_name(size)} file: {actual[size]} bytes")

        seconds = {}  # (tool, op, size) -> {round: seconds}; op "free": freeing what "parse" left
        heap = {}  # (tool, op, size) -> bytes
        skipped = {}  # (tool, size) -> reason
        # Sizes side by side, so that growth compares runs close in time.
        plan = [(size, tool, op) for tool, op in RUNS for size in sizes]
        for r in range(args.rounds):
            shift = (r * 3) % len(plan)
            for size, tool, op in plan[shift:] + plan[:shift]:
                if tool == "tomlkit" and size != min(sizes):
                    base = seconds.get(("tomlkit", op, min(sizes)))
                    if base is None:
                        continue  # the smallest size goes first in a later round
                    estimate = statistics.median(base.values()) * (size / min(sizes)) ** 2
                    if estimate > args.tomlkit_budget:
                        skipped[("tomlkit", size)] = estimate
                        continue
                m = measure(args, tool, op, files[size], heap=r == 0)
                seconds.setdefault((tool, op, size), {})[r] = m["seconds"]
                if op == "parse":
                    seconds.setdefault((tool, "free", size), {})[r] = m["free_seconds"]
                if "peak_heap" in m:
                    heap[(tool, op, size)] = m["peak_heap"]
            print(f"  round {r + 1} done", file=sys.stderr, flush=True)

        def ms_per_mib(key):
            return {r: s * 1000 / (actual[key[2]] / MIB) for r, s in seconds.get(key, {}).items()}

        def per_round(a, b):
            """Ratios a/b of time per MiB, in the rounds that measured both."""
            xs, ys = ms_per_mib(a), ms_per_mib(b)
            return [xs[r] / ys[r] for r in xs if r in ys]

        print()
        print("time per MiB in ms, median [min-max] over the rounds")
        for size in sizes:
            for tool, op in FIGURES:
                values = list(ms_per_mib((tool, op, size)).values())
                label = f"{tool} {LABELS[op]}"
                if values:
                    print(f"  {size_name(size):>7}  {label:<34} {spread(values, '{:.1f}')}")
                elif (tool, size) in skipped:
                    print(f"  {size_name(size):>7}  {label:<34} left out: one iteration estimated at"
                          f" {skipped[(tool, size)]:.0f} s (--tomlkit-budget)")

        print()
        print("ratios, quillfen / the other (below 1: quillfen is faster), median [min-max] over the rounds")
        pairs = [
            ("parse vs toml++ parse", ("quillfen", "parse"), ("toml++", "parse")),
            ("parse vs tomllib parse", ("quillfen", "parse"), ("tomllib", "parse")),
            ("parse vs tomlkit parse", ("quillfen", "parse"), ("tomlkit", "parse")),
            ("freeing the tree vs toml++ freeing its tree", ("quillfen", "free"), ("toml++", "free")),
            ("parse+3 edits+render vs toml++ parse+3 edits+serialise", ("quillfen", "edit"), ("toml++", "edit")),
            ("parse+3 edits+render vs tomlkit parse+3 edits+dumps", ("quillfen", "edit"), ("tomlkit", "edit")),
            ("parse+3 edits+render vs toml++ parse alone (goal at 1 MiB: <= 1)", ("quillfen", "edit"),
             ("toml++", "parse")),
        ]
        for size in sizes:
            for label, a, b in pairs:
                values = per_round(a + (size,), b + (size,))
                if values:
                    print(f"  {size_name(size):>7}  {label:<66} {spread(values, '{:.3g}')}")

        print()
        lo, hi = min(sizes), max(sizes)
        if lo != hi:
            print(f"growth, time per MiB at {size_name(hi)} / at {size_name(lo)} (goal for quillfen: <= 1.3)")
            for tool, op in FIGURES:
                values = per_round((tool, op, hi), (tool, op, lo))
                if values:
                    label = f"{tool} {LABELS[op]}"
                    print(f"  {label:<34} {spread(values, '{:.2f}')}")
            print()

        print("peak heap above the loaded text, MB (10^6 bytes); goal for quillfen at 1 MiB: < 12")
        for size in sizes:
            for tool, op in RUNS:
                if (tool, op, size) in heap:
                    label = f"{tool} {LABELS[op]}"
                    b = heap[(tool, op, size)]
                    print(f"  {size_name(size):>7}  {label:<34} {b / 1e6:8.1f}   ({b / actual[size]:.1f} x the file)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "child":
        p = argparse.ArgumentParser()
        p.add_argument("child")
        p.add_argument("--tool", required=True)
        p.add_argument("--op", required=True)
        p.add_argument("--file", required=True)
        p.add_argument("--min-time", type=float, default=0.3)
        p.add_argument("--heap", action="store_true")
        a = p.parse_args()
        python_child(a.tool, a.op, a.file, a.min_time, a.heap)
    else:
        main()
