#!/usr/bin/env python3
"""Makes a deterministic tree of N small files for the scale benchmark.

    bench/scale/make_tree.py N DIR

N files of 0 to 200 bytes in N / 1000 directories (at least one) of 1,000
files each: DIR/dNNNN/fNNNNNN.txt. The contents are lines of words drawn from
a fixed generator, so the same N always gives the same bytes; file times are
set to a fixed date so that two runs give the same archive.
"""
import os
import sys

WORDS = (b"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi "
         b"omicron pi rho sigma tau upsilon phi chi psi omega file tree backup data "
         b"line text note copy list node page path name size time").split()
FIXED_TIME = 1_700_000_000


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_tree.py N DIR")
    count = int(sys.argv[1])
    root = sys.argv[2]
    per_dir = 1000
    dirs = max(1, (count + per_dir - 1) // per_dir)
    state = 0x2545F491
    made = 0
    for d in range(dirs):
        folder = os.path.join(root, "d%04d" % d)
        os.makedirs(folder, exist_ok=True)
        for _ in range(min(per_dir, count - made)):
            # xorshift32: a fixed sequence on every machine and Python version
            state ^= (state << 13) & 0xFFFFFFFF
            state ^= state >> 17
            state ^= (state << 5) & 0xFFFFFFFF
            size = state % 201
            parts = []
            total = 0
            word = state
            while total < size:
                word = (word * 1103515245 + 12345) & 0x7FFFFFFF
                w = WORDS[(word >> 8) % len(WORDS)] + (b"\n" if word % 9 == 0 else b" ")
                parts.append(w)
                total += len(w)
            name = os.path.join(folder, "f%07d.txt" % made)
            with open(name, "wb") as f:
                f.write(b"".join(parts)[:size])
            os.utime(name, (FIXED_TIME, FIXED_TIME))
            made += 1
        os.utime(folder, (FIXED_TIME, FIXED_TIME))


if __name__ == "__main__":
    main()
