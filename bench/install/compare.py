"""Interleaved rounds of quillfen's download and unpacking against curl, unzip, zipfile and bsdtar.

Called by bench/install/run with a scratch folder that already holds the built install_bench.
Every figure is a median over the rounds with the minimum and maximum beside it; ratios compare
medians (above 1.0: quillfen is faster)."""

import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

MIB = 1024 * 1024


def run(argv, cwd=None):
    """Wall seconds, peak resident KiB and stdout of one process. GNU time starts it, so its
    peak is its own and not the pages a fork of this Python process would bring along."""
    fd, rss_file = tempfile.mkstemp()
    os.close(fd)
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, capture_output=True, cwd=cwd)
    seconds = time.perf_counter() - start
    with open(rss_file) as f:
        peak = int(f.read().split()[-1])
    os.remove(rss_file)
    if proc.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}")
    return seconds, peak, proc.stdout.decode()


def spread(values):
    return f"median {statistics.median(values):.3f} (min {min(values):.3f}, max {max(values):.3f})"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(work, root):
    port = free_port()
    for d in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi", "logs"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path {work}/client_body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  types {{ }}
  default_type application/octet-stream;
  server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
""")
    subprocess.run(["nginx", "-p", work, "-c", conf], check=True)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return port
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nginx did not start")


def write_random(path, size):
    rng = random.Random(size)
    block = rng.randbytes(4 * MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            # A new block now and then, so nothing along the way can compress it away.
            n = min(left, len(block))
            f.write(block[:n])
            block = block[1:] + block[:1] if left % (64 * MIB) else rng.randbytes(4 * MIB)
            left -= n


def bench_download(work, bench, sizes, rounds):
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    for size in sizes:
        write_random(os.path.join(www, f"pkg-{size}.bin"), size)
    port = start_nginx(work, www)
    out = os.path.join(work, "out.bin")
    for size in sizes:
        url = f"http://127.0.0.1:{port}/pkg-{size}.bin"
        ours, curl, growth, curl_rss = [], [], [], []
        for r in range(rounds):
            order = ["ours", "curl"] if r % 2 == 0 else ["curl", "ours"]
            for tool in order:
                if os.path.exists(out):
                    os.remove(out)
                if tool == "ours":
                    secs, _, text = run([bench, "download", url, out])
                    info = json.loads(text)
                    ours.append(secs)
                    growth.append((info["rss_peak_kib"] - info["rss_start_kib"]) / 1024)
                else:
                    secs, rss, _ = run(["curl", "-s", "-o", out, url])
                    curl.append(secs)
                    curl_rss.append(rss / 1024)
                assert os.path.getsize(out) == size
        mib = size // MIB
        print(f"download {mib} MiB: quillfen s {spread(ours)}; curl -o s {spread(curl)}; "
              f"throughput ratio {statistics.median(curl) / statistics.median(ours):.3f} x curl")
        print(f"download {mib} MiB: quillfen resident growth MiB {spread(growth)} "
              f"(curl peak resident MiB {spread(curl_rss)})")
    # Resumption from the middle of the largest package.
    size = sizes[-1]
    src = os.path.join(www, f"pkg-{size}.bin")
    url = f"http://127.0.0.1:{port}/pkg-{size}.bin"
    full, half = [], []
    for r in range(rounds):
        for kind in (["full", "half"] if r % 2 == 0 else ["half", "full"]):
            if os.path.exists(out):
                os.remove(out)
            if kind == "half":
                with open(src, "rb") as i, open(out, "wb") as o:
                    left = size // 2
                    while left:
                        chunk = i.read(min(left, 8 * MIB))
                        o.write(chunk)
                        left -= len(chunk)
            secs, _, _ = run([bench, "download", url, out])
            (full if kind == "full" else half).append(secs)
            assert os.path.getsize(out) == size
    print(f"download {size // MIB} MiB resumed from the middle: s {spread(half)}; "
          f"cost {statistics.median(half) / statistics.median(full):.3f} x a full download")
    os.remove(out)
    shutil.rmtree(www)


def build_archive(path, small_files, big_size):
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4096)]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(small_files):
            text = b" ".join(rng.choice(words) for _ in range(rng.randint(50, 900)))
            z.writestr(f"pkg/docs/{i // 100:02d}/file-{i:04d}.txt", text)
        with z.open("pkg/bin/codex-big.bin", "w", force_zip64=True) as f:
            left = big_size
            block_rng = random.Random(11)
            while left > 0:
                # Half text, half noise: deflate has work to do both ways.
                text = b" ".join(block_rng.choice(words) for _ in range(40000))[: 256 * 1024]
                noise = block_rng.randbytes(256 * 1024)
                chunk = (text + noise)[:left]
                f.write(chunk)
                left -= len(chunk)


def drop_from_cache(path):
    """Drops the file's pages from the page cache, so that the next read comes from the disk. Only
    clean pages go, hence the sync first; it touches no other file (unlike vm/drop_caches)."""
    os.sync()
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def read_through(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


UNPACK_REFERENCES = ("unzip -q", "zipfile.extractall", "bsdtar -x")


def bench_unpack(work, bench, small_files, big_size, rounds):
    archive = os.path.join(work, "pkg.zip")
    build_archive(archive, small_files, big_size)
    with zipfile.ZipFile(archive) as z:
        data = sum(i.file_size for i in z.infolist())
    print(f"unpack archive: {os.path.getsize(archive) / MIB:.1f} MiB on disk, {data / MIB:.1f} MiB of data, "
          f"{small_files + 1} entries")
    target = os.path.join(work, "unpacked")
    tools = {
        "quillfen": [bench, "unpack", archive, target],
        "unzip -q": ["unzip", "-q", "-o", archive, "-d", target],
        "zipfile.extractall": [sys.executable, "-c",
                               f"import zipfile; zipfile.ZipFile({archive!r}).extractall({target!r})"],
        "bsdtar -x": ["bsdtar", "-x", "-f", archive, "-C", target],
    }
    modes = ("warm", "cold")
    times = {(m, k): [] for m in modes for k in tools}
    rss = {(m, k): [] for m in modes for k in tools}
    names = list(tools)
    for r in range(rounds):
        order = names[r % len(names):] + names[: r % len(names)]
        for name in order:
            for mode in (modes if r % 2 == 0 else modes[::-1]):
                shutil.rmtree(target, ignore_errors=True)
                os.makedirs(target)  # bsdtar wants it; the others would make it
                # The last run's files go to the disk now, not during this one.
                os.sync()
                if mode == "cold":
                    drop_from_cache(archive)
                else:
                    read_through(archive)
                secs, peak, _ = run(tools[name])
                times[(mode, name)].append(secs)
                rss[(mode, name)].append(peak / 1024)
    for mode in modes:
        for name in names:
            print(f"unpack {mode} {name}: s {spread(times[(mode, name)])}; "
                  f"peak resident MiB {spread(rss[(mode, name)])}")
        fastest = min(UNPACK_REFERENCES, key=lambda k: statistics.median(times[(mode, k)]))
        per_round = [ref / ours for ref, ours in zip(times[(mode, fastest)], times[(mode, "quillfen")])]
        print(f"unpack {mode} ratio: {statistics.median(times[(mode, fastest)]) / statistics.median(times[(mode, 'quillfen')]):.3f} x "
              f"the fastest reference ({fastest}); per round {min(per_round):.3f}-{max(per_round):.3f}")
    shutil.rmtree(target, ignore_errors=True)


def main():
    work = sys.argv[1]
    quick = "--quick" in sys.argv[2:]
    bench = os.path.join(work, "install_bench")
    rounds = 3 if quick else 5
    sizes = [16 * MIB, 64 * MIB] if quick else [64 * MIB, 256 * MIB, 1024 * MIB]
    bench_download(work, bench, sizes, rounds)
    if quick:
        bench_unpack(work, bench, 300, 15 * 1000 * 1000, rounds)
    else:
        bench_unpack(work, bench, 3000, 150 * 1000 * 1000, rounds)


if __name__ == "__main__":
    main()
