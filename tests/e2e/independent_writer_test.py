#!/usr/bin/env python3
"""nux32 must read archives written by tools/independent_writer.py.

  independent_writer_test.py NUX32 WRITER READER

Writes archives of a small tree with the stand-alone writer (one block and one
chapter; three blocks, two chapters and a directory entry; 65,535-symbol
Huffman blocks; CR LF and byte runs coded as symbols), checks them with the
stand-alone reader, tests and extracts them with nux32 and compares bytes,
modification times and permission bits with the originals. A damaged copy
must fail the nux32 test.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

NUX32, WRITER, READER = (os.path.abspath(a) for a in sys.argv[1:4])
ENV = dict(os.environ, NUX_CFG_FILE=os.path.join(os.path.dirname(NUX32), "nux.cfg"))
failures = []


def run(args, cwd):
    p = subprocess.run(args, cwd=cwd, env=ENV, capture_output=True)
    return p.returncode, (p.stdout + p.stderr).decode(errors="replace")


def must(args, cwd):
    rc, out = run(args, cwd)
    if rc != 0:
        raise SystemExit("FAILED: %s (exit %d)\n%s" % (" ".join(args), rc, out))
    return out


def skewed():
    # Fibonacci counts give a deep Huffman tree: long codes and the length limit
    counts = [1, 1]
    while len(counts) < 22:
        counts.append(counts[-1] + counts[-2])
    data = bytearray()
    for i, c in enumerate(counts):
        data += bytes([i * 11]) * c
    random.Random(7).shuffle(data)
    return bytes(data)


def make_tree(top):
    rnd = random.Random(2026)
    files = {
        "notes.txt": "".join("line %d of the notes, some text\n" % i
                             for i in range(900)).encode(),
        "random.bin": bytes(rnd.getrandbits(8) for _ in range(90000)),
        "empty": b"",
        "zeros.bin": bytes(6000),
        "letters.txt": b"a" * 3000,
        "dos.txt": b"".join(b"row %d  \t----------\r\n" % i for i in range(500)),
        "sub/deep/small.txt": b"hello\n",
        "skewed.bin": skewed(),
        ".hidden": b"dot file\n",
    }
    for name, data in files.items():
        p = os.path.join(top, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    os.chmod(os.path.join(top, "sub/deep/small.txt"), 0o640)
    os.chmod(os.path.join(top, ".hidden"), 0o444)
    # distinct times, with sub-second parts, some in the past
    for i, name in enumerate(sorted(files)):
        t = 1_500_000_000_123_456_700 + i * 86_400_000_000_000 + i * 1_000_000
        os.utime(os.path.join(top, name), ns=(t, t))
    return sorted(files)


def compare(label, src, out, names):
    bad = []
    for n in names:
        a, b = os.path.join(src, n), os.path.join(out, n)
        if not os.path.isfile(b):
            bad.append("%s missing" % n)
            continue
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() != fb.read():
                bad.append("%s bytes differ" % n)
        sa, sb = os.stat(a), os.stat(b)
        if sa.st_mtime_ns // 10**9 != sb.st_mtime_ns // 10**9:
            bad.append("%s mtime %d, extracted %d" % (n, sa.st_mtime_ns, sb.st_mtime_ns))
        if sa.st_mode & 0o777 != sb.st_mode & 0o777:
            bad.append("%s mode %o, extracted %o" % (n, sa.st_mode & 0o777, sb.st_mode & 0o777))
    if bad:
        failures.append("%s: %s" % (label, "; ".join(bad)))
    else:
        print("%s: %d files identical (bytes, mtime, mode)" % (label, len(names)))


def check_archive(label, work, src, archive, names, dirs=()):
    # the stand-alone reader verifies every check and writes the files
    rdir = os.path.join(work, label + "-reader")
    rc, out = run([sys.executable, READER, archive, rdir], src)
    if rc != 0:
        failures.append("%s: independent reader failed (exit %d)\n%s" % (label, rc, out))
    rc, out = run([NUX32, "t", archive], src)
    if rc != 0 or "Everything is ok" not in out:
        failures.append("%s: nux32 t (exit %d)\n%s" % (label, rc, out))
    rc, out = run([NUX32, "l", archive], src)
    missing = [n for n in names if os.path.basename(n) not in out]
    if rc != 0 or missing:
        failures.append("%s: nux32 l (exit %d) lacks %s\n%s" % (label, rc, missing, out))
    xdir = os.path.join(work, label + "-x")
    rc, out = run([NUX32, "x", "-y", "-o" + xdir, archive], src)
    if rc != 0:
        failures.append("%s: nux32 x (exit %d)\n%s" % (label, rc, out))
        return
    compare(label, src, xdir, names)
    for d in dirs:
        if not os.path.isdir(os.path.join(xdir, d)):
            failures.append("%s: directory %s not extracted" % (label, d))


def main():
    os.umask(0o022)
    work = tempfile.mkdtemp(prefix="nux-iw-")
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        names = make_tree(src)
        os.makedirs(os.path.join(src, "emptydir"))

        one = os.path.join(work, "one.nux")
        must([sys.executable, WRITER, one] + names, src)
        check_archive("one-block", work, src, one, names)

        # three solid blocks, two chapters, small Huffman blocks, a directory entry
        multi = os.path.join(work, "multi.nux")
        must([sys.executable, WRITER, "--blocks", "3", "--chapters", "2", "--removal-order",
              "--symbols-per-block", "700", multi, "emptydir"] + names, src)
        check_archive("three-blocks", work, src, multi, names, dirs=["emptydir"])

        # one Huffman block per 65,535 symbols: long codes, few blocks
        big = os.path.join(work, "big.nux")
        must([sys.executable, WRITER, "--symbols-per-block", "65535", big] + names, src)
        check_archive("long-codes", work, src, big, names)

        # CR LF and byte runs as symbols of their own
        runs = os.path.join(work, "runs.nux")
        must([sys.executable, WRITER, "--runs", runs] + names, src)
        check_archive("symbol-runs", work, src, runs, names)

        # one changed byte in the middle of the block data must be caught
        with open(one, "rb") as f:
            data = bytearray(f.read())
        data[64 + 40000] ^= 0x20
        bad = os.path.join(work, "bad.nux")
        with open(bad, "wb") as f:
            f.write(data)
        rc, out = run([NUX32, "t", bad], src)
        if rc == 0 or "Everything is ok" in out:
            failures.append("damaged copy passed nux32 t (exit %d)\n%s" % (rc, out))
        else:
            print("damaged copy refused (exit %d)" % rc)

        # protection records we cannot use: a record of the wrong size, and a
        # method that neither we nor the cipher module supply
        record = b"Twofish 2".ljust(64, b"\0")
        for label, field, command, expected in [
                ("short protection record", "0a" * 10, ["l"], "Archive header damaged"),
                ("long protection record", record.hex() + "00", ["l"], "Archive header damaged"),
                ("unknown method", record.hex(), ["t", "-gpassword1"],
                 'Method "Twofish 2" not available')]:
            crafted = os.path.join(work, "crafted.nux")
            must([sys.executable, WRITER, "--ain-field", "260:" + field, crafted] + names, src)
            rc, out = run([NUX32] + command + [crafted], src)
            if rc != 2 or expected not in out:
                failures.append("%s: exit %d\n%s" % (label, rc, out))
            else:
                print("%s refused (exit %d)" % (label, rc))
    finally:
        for d, _, fs in os.walk(work):
            os.chmod(d, 0o755)
        shutil.rmtree(work, ignore_errors=True)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
