#!/usr/bin/env python3
"""Archives written by nux32 must be readable by tools/independent_reader.py.

  independent_reader_test.py NUX32 READER DICTIONARY

Builds a small tree, archives it with -m1, -m2, -m4 and in 50 KB volumes,
reads every archive with the stand-alone reader and compares the bytes with
the originals; then checks the older chapters of a version block and that
damaged archives are refused.
"""

import os
import stat
import random
import shutil
import subprocess
import sys
import tempfile

NUX32, READER, DICTIONARY = (os.path.abspath(a) for a in sys.argv[1:4])
ENV = dict(os.environ, NUX_CFG_FILE=os.path.join(os.path.dirname(NUX32), "nux.cfg"))
failures = []


def run(args, cwd, ok=True):
    p = subprocess.run(args, cwd=cwd, env=ENV, capture_output=True)
    if ok and p.returncode != 0:
        raise SystemExit("FAILED: %s (exit %d)\n%s%s" % (" ".join(args), p.returncode,
                                                        p.stdout.decode(errors="replace"),
                                                        p.stderr.decode(errors="replace")))
    return p


def reader(cwd, *args):
    return run([sys.executable, READER, "--dict", DICTIONARY] + list(args), cwd, ok=False)


def files_below(root):
    """Every file and directory below root: contents (None for a directory),
    permission bits and modification time in 100-ns units."""
    found = {}
    for d, dirs, names in os.walk(root):
        for n in names + dirs:
            p = os.path.join(d, n)
            st = os.lstat(p)
            key = os.path.relpath(p, root) + ("/" if n in dirs else "")
            data = None
            if n in names:
                with open(p, "rb") as f:
                    data = f.read()
            found[key] = (data, stat.S_IMODE(st.st_mode), st.st_mtime_ns // 100)
    return found


def expect_same(label, original, extracted):
    want, got = files_below(original), files_below(extracted)
    if want != got:
        missing = sorted(set(want) - set(got))
        extra = sorted(set(got) - set(want))
        differ = sorted(k for k in set(want) & set(got) if want[k] != got[k])
        failures.append("%s: missing %s, extra %s, different %s" % (label, missing, extra, differ))
    else:
        print("%s: %d files and directories identical" % (label, len(want)))


def make_tree(top):
    rnd = random.Random(1993)
    words = ["the", "archive", "volume", "header", "compressed", "stream", "block",
             "therefore", "information", "Chapter", "FILE", "version", "reading"]
    os.makedirs(os.path.join(top, "src", "sub", "deeper"))
    def text(n, seed):
        r = random.Random(seed)
        lines = []
        while sum(len(x) for x in lines) < n:
            lines.append(" ".join(r.choice(words) for _ in range(r.randint(3, 12))) + ".\n")
        return "".join(lines).encode()
    with open(os.path.join(top, "src", "notes.txt"), "wb") as f:
        f.write(text(30000, 1))
    with open(os.path.join(top, "src", "dos.txt"), "wb") as f:
        f.write(text(5000, 2).replace(b"\n", b"\r\n"))
    with open(os.path.join(top, "src", "random.bin"), "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(80000)))
    with open(os.path.join(top, "src", "empty"), "wb"):
        pass
    with open(os.path.join(top, "src", "sub", "small.txt"), "wb") as f:
        f.write(b"hello\n")
    with open(os.path.join(top, "src", "sub", "deeper", "utf16.txt"), "wb") as f:
        f.write(text(4000, 3).decode().encode("utf-16-le"))
    # ~200 KB: text with runs and a stretch of binary in the middle
    big = text(120000, 4) + bytes(rnd.getrandbits(8) for _ in range(30000)) + \
        b"\0" * 5000 + b"=" * 333 + text(45000, 5)
    with open(os.path.join(top, "src", "sub", "big.dat"), "wb") as f:
        f.write(big)
    # permissions and times that a reader must restore, directories last
    os.chmod(os.path.join(top, "src", "notes.txt"), 0o600)
    os.chmod(os.path.join(top, "src", "random.bin"), 0o755)
    os.utime(os.path.join(top, "src", "sub", "small.txt"), ns=(1234567890123456700, 1234567891234567800))
    os.chmod(os.path.join(top, "src", "sub", "deeper"), 0o700)
    os.utime(os.path.join(top, "src", "sub"), ns=(1300000000000000000, 1300000000500000000))


def main():
    work = tempfile.mkdtemp(prefix="nux_indep_")
    try:
        make_tree(work)
        src = os.path.join(work, "src")
        cases = [("m1", ["-m1"]), ("m2", ["-m2"]), ("m4", ["-m4"]), ("volumes", ["-v50k", "-y"])]
        for name, switches in cases:
            run([NUX32, "a", "-r"] + switches + [name + ".n", "src/*"], work)
            out = os.path.join(work, "out_" + name)
            p = reader(work, name + ".n", out)
            if p.returncode != 0:
                failures.append("%s: reader exit %d\n%s" % (name, p.returncode, p.stderr.decode()))
                continue
            expect_same(name, src, os.path.join(out, "src"))
        volumes = [n for n in os.listdir(work) if n.startswith("volumes.n")]
        if len(volumes) < 3:
            failures.append("volumes: only %s written" % volumes)

        # volumes sized so that the header starts in one volume and ends in the next
        hdir = os.path.join(work, "span")
        os.makedirs(hdir)
        rnd = random.Random(7)
        with open(os.path.join(hdir, "noise.bin"), "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(25000)))
        run([NUX32, "a", "whole.n", "noise.bin"], hdir)
        with open(os.path.join(hdir, "whole.n"), "rb") as f:
            whole = f.read()
        stream = int.from_bytes(whole[32:36], "little")      # header offset
        header = len(whole) - 64 - stream
        size = (stream + header // 2) // 2 + 64
        run([NUX32, "a", "-v%d" % size, "-y", "split.n", "noise.bin"], hdir)
        with open(os.path.join(hdir, "split.n"), "rb") as f:
            flags = f.read(32)[30]
        p = reader(hdir, "split.n", os.path.join(hdir, "out"))
        try:
            with open(os.path.join(hdir, "out", "noise.bin"), "rb") as f, \
                    open(os.path.join(hdir, "noise.bin"), "rb") as g:
                same = f.read() == g.read()
        except OSError:
            same = False
        if flags & 4 or p.returncode != 0 or not same:
            failures.append("split header: last volume flags %d, reader exit %d, same %s\n%s"
                            % (flags, p.returncode, same, p.stderr.decode()))
        else:
            print("split header (volumes of %d bytes): identical" % size)

        # listing mode prints one line per entry of the current chapter
        p = reader(work, "m2.n")
        listed = [l for l in p.stdout.decode().splitlines() if l.strip()]
        entries = len(files_below(src))
        if p.returncode != 0 or len(listed) != entries:
            failures.append("listing: exit %d, %d lines for %d entries"
                            % (p.returncode, len(listed), entries))

        # a small file changed between chapters becomes a version block
        vdir = os.path.join(work, "ver")
        os.makedirs(os.path.join(vdir, "d"))
        copies = {}
        for chapter in (1, 2, 3, 4):
            body = b"".join(b"line %d of a small file that keeps changing\n" % (i * chapter)
                            for i in range(120))
            if chapter == 3:
                body = copies[2]   # back to an earlier content
            with open(os.path.join(vdir, "d", "v.txt"), "wb") as f:
                f.write(body)
            copies[chapter] = body
            run([NUX32, "ac", "-r", "c.n", "d/*"], vdir)
        p = reader(vdir, "-v", "c.n")
        if "type 2" not in p.stderr.decode():
            failures.append("versions: no version block written\n" + p.stderr.decode())
        for chapter, body in copies.items():
            out = os.path.join(vdir, "out%d" % chapter)
            p = reader(vdir, "--chapter", str(chapter), "c.n", out)
            try:
                with open(os.path.join(out, "d", "v.txt"), "rb") as f:
                    got = f.read()
            except OSError:
                got = None
            if p.returncode != 0 or got != body:
                failures.append("versions: chapter %d read back %s (exit %d)\n%s"
                                % (chapter, "wrong" if got is not None else "nothing",
                                   p.returncode, p.stderr.decode()))
            else:
                print("versions: chapter %d identical" % chapter)

        # damage: one byte in the file data, one byte in the header
        with open(os.path.join(work, "m2.n"), "rb") as f:
            good = f.read()
        for label, pos in (("data", 64 + 3000), ("header", len(good) - 40)):
            bad = bytearray(good)
            bad[pos] ^= 0x20
            with open(os.path.join(work, "bad.n"), "wb") as f:
                f.write(bad)
            p = reader(work, "bad.n", os.path.join(work, "out_bad"))
            if p.returncode == 0:
                failures.append("damaged %s byte at %d was accepted" % (label, pos))
            else:
                msg = [l for l in p.stderr.decode().splitlines() if l.startswith("error")]
                print("damaged %s refused: %s" % (label, msg[0] if msg else "?"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
