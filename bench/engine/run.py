#!/usr/bin/env python3
"""Compression-engine benchmark: nuxengine's methods against common compressors.

For every corpus file and every contender: compress, decompress, check that the
result equals the original byte for byte, and record the compressed size, the
compression and decompression speed (best wall time of --repeat runs) and the
peak resident memory of each step (GNU time). Prints one markdown table per
corpus file, each figure also relative to gzip -9 on the same file in the same
run. See README.md beside this script.

Exit status: 0 when every contender that ran gave back its data exactly; 1 when
a decompressed file differed from its original; 2 for bad arguments or a
missing corpus; 3 when a contender failed (a non-zero exit status or no output)
and nothing differed.
"""

import argparse
import dataclasses
import datetime
import filecmp
import os
import platform
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
KINDS = ["prose", "source", "exec", "markup", "utf16", "wav", "compressed", "all"]
QUICK_BYTES = 2 * 1024 * 1024
GNU_TIME = "/usr/bin/time"


@dataclasses.dataclass
class Contender:
    name: str
    label: str
    tool: str  # program that must exist for the contender to run
    compress: list  # argument list; "IN" and "OUT" stand for the input and output paths
    decompress: list
    # How each step gets its data: "path" (IN/OUT in the arguments) or "pipe"
    # (standard input / standard output), as (input, output).
    compress_io: tuple = ("pipe", "pipe")
    decompress_io: tuple = ("pipe", "pipe")


def nux_contenders(nuxengine, nux_extra, prefix=""):
    return [
        Contender(f"{prefix}nux-m{level}",
                  " ".join([f"{prefix}nuxengine -m{level}", *nux_extra]), nuxengine,
                  [nuxengine, "c", f"-m{level}", *nux_extra, "IN", "OUT"],
                  [nuxengine, "d", "IN", "OUT"], ("path", "path"), ("path", "path"))
        for level in ["1", "2", "3", "4", "h"]
    ]


def contenders(nuxengine, nux_extra, baseline):
    nux = nux_contenders(nuxengine, nux_extra)
    # Each nux method of an older build, run beside the current one.
    if baseline:
        base = nux_contenders(baseline, nux_extra, "base-")
        nux = [c for pair in zip(base, nux) for c in pair]
    peers = [
        Contender("gzip-9", "gzip -9", "gzip", ["gzip", "-9", "-n", "-c"], ["gzip", "-d", "-c"]),
        Contender("bzip2-9", "bzip2 -9", "bzip2", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"]),
        Contender("xz-9", "xz -9 -T1", "xz", ["xz", "-9", "-T1", "-c"], ["xz", "-d", "-T1", "-c"]),
        Contender("zstd-3", "zstd -3", "zstd", ["zstd", "-3", "--single-thread", "-q", "-c"],
                  ["zstd", "-d", "-q", "-c"]),
        Contender("zstd-19", "zstd -19 --long=24", "zstd",
                  ["zstd", "-19", "--long=24", "--single-thread", "-q", "-c"],
                  ["zstd", "-d", "--long=24", "-q", "-c"]),
        Contender("brotli-11", "brotli -q 11", "brotli", ["brotli", "-q", "11", "-c"],
                  ["brotli", "-d", "-c"]),
        Contender("7z-mx9", "7z LZMA2 -mx9 -mmt1", "7zz",
                  ["7zz", "a", "-t7z", "-m0=LZMA2", "-mx9", "-mmt1", "-bd", "-bso0", "-bsp0", "OUT",
                   "IN"],
                  ["7zz", "e", "-so", "-mmt1", "-bd", "-bsp0", "IN"], ("path", "path"),
                  ("path", "pipe")),
    ]
    return nux, peers


DEFAULT_METHODS = ["nux-m1", "nux-m2", "nux-m3", "nux-m4", "gzip-9", "bzip2-9", "xz-9", "zstd-3",
                   "zstd-19", "brotli-11", "7z-mx9"]


class StepFailed(Exception):
    pass


def run_step(argv, io, src, dst, timefile, cpu_time):
    """Runs one compression or decompression; returns (seconds, peak RSS in KB).

    The seconds are wall time, or user plus system processor time with cpu_time.
    """
    args = [src if a == "IN" else dst if a == "OUT" else a for a in argv]
    use_stdin, use_stdout = io[0] == "pipe", io[1] == "pipe"
    if os.path.exists(dst):
        os.remove(dst)
    cmd = [GNU_TIME, "-f", "%U %S %M", "-o", timefile, *args]
    stdin = open(src, "rb") if use_stdin else subprocess.DEVNULL
    stdout = open(dst, "wb") if use_stdout else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.run(cmd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    finally:
        if use_stdin:
            stdin.close()
        if use_stdout:
            stdout.close()
    if proc.returncode != 0:
        err = proc.stderr.decode(errors="replace").strip().splitlines()
        last = err[-1] if err else ""
        raise StepFailed(f"exit {proc.returncode}" + (f": {last}" if last else ""))
    if not os.path.exists(dst):
        raise StepFailed("no output file")
    with open(timefile) as f:
        user, system, kb = f.read().split()[-3:]
    return (float(user) + float(system) if cpu_time else seconds), int(kb)


@dataclasses.dataclass
class Result:
    contender: Contender
    status: str = "ok"  # ok, failed, MISMATCH
    detail: str = ""
    size: int = 0
    comp_s: float = 0.0
    dec_s: float = 0.0
    comp_kb: int = 0
    dec_kb: int = 0


def measure(c, original, work, repeat, cpu_time):
    r = Result(c)
    packed = os.path.join(work, c.name + ".packed")
    unpacked = os.path.join(work, c.name + ".unpacked")
    timefile = os.path.join(work, "time.txt")
    try:
        best = None
        for _ in range(repeat):
            s, kb = run_step(c.compress, c.compress_io, original, packed, timefile, cpu_time)
            best = s if best is None else min(best, s)
            r.comp_kb = max(r.comp_kb, kb)
        r.comp_s = best
        r.size = os.path.getsize(packed)
        best = None
        for _ in range(repeat):
            s, kb = run_step(c.decompress, c.decompress_io, packed, unpacked, timefile,
                             cpu_time)
            best = s if best is None else min(best, s)
            r.dec_kb = max(r.dec_kb, kb)
        r.dec_s = best
    except StepFailed as e:
        r.status, r.detail = "failed", str(e)
        return r
    finally:
        if os.path.exists(packed):
            os.remove(packed)
    if not filecmp.cmp(original, unpacked, shallow=False):
        r.status = "MISMATCH"
        r.detail = (f"decompressed {os.path.getsize(unpacked)} bytes differ from the "
                    f"{os.path.getsize(original)}-byte original")
    os.remove(unpacked)
    return r


def mbps(size, seconds):
    return size / 1e6 / seconds if seconds > 0 else float("inf")


def fmt_rel(value, base):
    if base is None or base == 0:
        return "-"
    return f"x{value / base:.2f}"


def table(title, size, results):
    gz = next((r for r in results if r.contender.name == "gzip-9" and r.status == "ok"), None)
    lines = [f"### {title} ({size:,} bytes)", "",
             "| method | compressed | ratio | vs gzip | comp MB/s | vs gzip | dec MB/s | vs gzip "
             "| comp KB | dec KB |",
             "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"]
    for r in results:
        if r.status == "failed":
            lines.append(f"| {r.contender.label} | failed: {r.detail.replace('|', '/')} "
                         "| | | | | | | | |")
            continue
        cs, ds = mbps(size, r.comp_s), mbps(size, r.dec_s)
        mark = "**MISMATCH** " if r.status == "MISMATCH" else ""
        lines.append(
            f"| {mark}{r.contender.label} | {r.size:,} | {r.size / size:.3f} "
            f"| {fmt_rel(r.size, gz.size if gz else None)} "
            f"| {cs:.2f} | {fmt_rel(cs, mbps(size, gz.comp_s) if gz else None)} "
            f"| {ds:.1f} | {fmt_rel(ds, mbps(size, gz.dec_s) if gz else None)} "
            f"| {r.comp_kb:,} | {r.dec_kb:,} |")
    return "\n".join(lines)


def tool_version(argv):
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    for line in p.stdout.decode(errors="replace").splitlines():
        if line.strip():
            return line.strip()
    return "?"


def default_nuxengine():
    for build in ["build-bench", "build"]:
        path = os.path.join(REPO, build, "nuxengine")
        if os.path.exists(path):
            return path
    return os.path.join(REPO, "build-bench", "nuxengine")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", default=os.environ.get("NUX_BENCH_DATA", "/work/bench-data"),
                    help="corpus directory made by make_corpus.sh (default: $NUX_BENCH_DATA or "
                         "/work/bench-data)")
    ap.add_argument("--nuxengine", default=default_nuxengine(), help="path of the nuxengine tool")
    ap.add_argument("--baseline", default=None,
                    help="an older nuxengine: each nux method also runs with it, as base-nux-mN")
    ap.add_argument("--nux-extra", default="",
                    help="extra options for 'nuxengine c', e.g. '--no-dict' or '--budget 65536'")
    ap.add_argument("--kinds", default=",".join(KINDS),
                    help="comma-separated corpus files without .tar (default: %(default)s)")
    ap.add_argument("--methods", default=",".join(DEFAULT_METHODS),
                    help="comma-separated contenders (default: %(default)s; also nux-mh)")
    ap.add_argument("--repeat", type=int, default=1, help="runs per step; the best time counts")
    ap.add_argument("--cpu-time", action="store_true",
                    help="speeds from user+system processor time instead of wall time")
    ap.add_argument("--quick", action="store_true", help="only the first 2 MiB of each file")
    ap.add_argument("--tmp", default=None,
                    help="directory for the work files (default: the system's temporary directory)")
    ap.add_argument("--out", default=None, help="also write the tables to this file")
    args = ap.parse_args()
    if args.repeat < 1:
        ap.error("--repeat must be at least 1")

    baseline = os.path.abspath(args.baseline) if args.baseline else None
    nux, peers = contenders(os.path.abspath(args.nuxengine), shlex.split(args.nux_extra), baseline)
    by_name = {c.name: c for c in nux + peers}
    methods = [m for m in args.methods.split(",") if m]
    unknown = [m for m in methods if m not in by_name]
    if unknown:
        ap.error(f"unknown method(s): {', '.join(unknown)}; known: {', '.join(by_name)}")
    kinds = [k for k in args.kinds.split(",") if k]
    files = []
    for k in kinds:
        path = os.path.join(args.data, k + ".tar")
        if not os.path.isfile(path):
            ap.error(f"{path} is missing: run make_corpus.sh first")
        files.append((k, path))
    if not os.path.exists(GNU_TIME):
        ap.error(f"{GNU_TIME} (GNU time) is missing: install the Debian package 'time'")

    chosen, skipped = [], []
    for m in methods:
        c = by_name[m]
        if shutil.which(c.tool) is None and not os.access(c.tool, os.X_OK):
            skipped.append(f"{c.label} ({c.tool} not found)")
        else:
            chosen.append(c)
    if "gzip-9" not in methods:
        print("note: gzip-9 is not among the methods, so the 'vs gzip' columns stay empty",
              file=sys.stderr)

    versions = {
        "gzip": ["gzip", "--version"], "bzip2": ["bzip2", "--help"], "xz": ["xz", "--version"],
        "zstd": ["zstd", "--version"], "brotli": ["brotli", "--version"], "7zz": ["7zz", "i"],
    }
    header = [
        "## Compression-engine benchmark",
        "",
        f"- date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, host: {platform.node()}, "
        f"cpus: {os.cpu_count()}, load: {' '.join(f'{x:.1f}' for x in os.getloadavg())}",
        f"- corpus: {os.path.abspath(args.data)}" + (", first 2 MiB of each file (--quick)"
                                                     if args.quick else ""),
        f"- repeat: {args.repeat} (best {'processor' if args.cpu_time else 'wall'} time), "
        f"nuxengine: {os.path.abspath(args.nuxengine)}"
        + (f", baseline: {baseline}" if baseline else ""),
    ]
    tools = sorted({c.tool for c in chosen if c.tool in versions})
    for t in tools:
        header.append(f"- {t}: {tool_version(versions[t])}")
    for s in skipped:
        header.append(f"- skipped: {s}")
    out = ["\n".join(header)]
    print(out[0] + "\n", flush=True)

    mismatch = failed = False
    work = tempfile.mkdtemp(prefix="nux-engine-bench-", dir=args.tmp)
    try:
        for kind, path in files:
            source = path
            if args.quick:
                source = os.path.join(work, kind + ".head")
                with open(path, "rb") as f, open(source, "wb") as g:
                    g.write(f.read(QUICK_BYTES))
            size = os.path.getsize(source)
            results = []
            for c in chosen:
                print(f"{kind}: {c.label} ...", file=sys.stderr, flush=True)
                r = measure(c, source, work, args.repeat, args.cpu_time)
                if r.status == "failed":
                    failed = True
                    print(f"{kind}: {c.label} failed: {r.detail}", file=sys.stderr, flush=True)
                elif r.status == "MISMATCH":
                    mismatch = True
                    print(f"\n*** MISMATCH: {c.label} on {kind}.tar: {r.detail} ***\n",
                          file=sys.stderr, flush=True)
                results.append(r)
            if args.quick:
                os.remove(source)
            text = table(f"{kind}.tar" + (", first 2 MiB" if args.quick else ""), size, results)
            out.append(text)
            print(text + "\n", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.out:
        with open(args.out, "w") as f:
            f.write("\n\n".join(out) + "\n")
    if mismatch:
        print("*** FAILED: at least one contender did not give back the original data ***",
              file=sys.stderr)
        return 1
    if failed:
        print("some contenders failed (see the tables)", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
