#!/usr/bin/env python3
"""Derives the engine's word list (data/words.txt) from English text and program
source shipped in Debian packages.

    tools/derive_words.py WORK_DIR [--out data/words.txt] [--any-version]

Downloads the pinned packages below with `apt-get download` into WORK_DIR
(already present .deb files are reused), unpacks them there, counts words the
way the engine's word transform sees them, and chooses the entries that save
the most within the dictionary's 65,536 bytes. Python 3 standard library,
apt-get and dpkg-deb only; the output depends only on the package contents.

How words are counted. Text is cut into the letter runs the word transform
folds: a run of lower-case letters (apostrophes inside a word included), a
capital followed by lower-case letters, or a run of capitals; everything is
folded to lower case. Each file is cut into pieces of 8 KiB and a word scores
1 + ln(count) in each piece that holds it (a word's first use in a piece is
what the dictionary saves most on; repeats are cheap for the later stages). A
package's score of a word is its sum over pieces divided by the number of
pieces; a category (prose, C, C++, Python) averages its packages, and the
categories are weighted by CATEGORY_WEIGHT. Only words found in at least
MIN_PACKAGES packages count, so that no single package's names and jargon fill
the list.

How entries are chosen. A form (a word as it appears) is worth
score * (length - 2.5): a word code costs about as much as 2.5 plain letters.
Candidates are every counted word as a one-code entry and every stem of at
least three letters as an entry that takes the suffixes (the stem followed by
"", "ing", "ers", "ed", "er", "es", "e", "s"). A greedy pass takes the
candidate with the most not-yet-covered worth per dictionary byte (the entry's
bytes, plus a group head of 8 bytes when its first three letters are new, plus
a small charge per word code), until the bytes run out. The list is written
most valuable first, by the score of an entry's forms.
"""

import argparse
import collections
import glob
import gzip
import heapq
import html
import io
import math
import os
import re
import subprocess
import sys
import tarfile

# name, version, category
PACKAGES = [
    ("fortunes", "1:1.99.1-7.3", "prose"),
    ("jargon-text", "4.4.7-4.1", "prose"),
    ("debian-reference-en", "2.100", "prose"),
    ("developers-reference", "12.18", "prose"),
    ("debian-policy", "4.6.2.0", "prose"),
    ("gnu-standards", "2022.03.23-0.1", "prose"),
    ("python3.11-doc", "3.11.2-6+deb12u9", "prose"),
    ("perl-doc", "5.36.0-7+deb12u4", "prose"),
    ("manpages", "6.03-2", "prose"),
    ("glibc-source", "2.36-9+deb12u15", "c"),
    ("binutils-source", "2.40-2", "c"),
    ("libstdc++-12-dev", "12.2.0-14+deb12u1", "cpp"),
    ("libboost1.81-dev", "1.81.0-5+deb12u1", "cpp"),
    ("libpython3.11-stdlib", "3.11.2-6+deb12u9", "python"),
]

CATEGORY_WEIGHT = {"prose": 0.5, "c": 0.2, "cpp": 0.15, "python": 0.15}

MIN_PACKAGES = 3
PIECE = 8192
MAX_PACKAGE_BYTES = 40 << 20  # larger packages are sampled evenly by file
MAX_FILE_BYTES = 1 << 20      # bigger source files are generated tables
SUFFIXES = ["", "ing", "ers", "ed", "er", "es", "e", "s"]

# Dictionary budget: 65,536 bytes less the index and the hash table, less a
# zero tail of one group head and a control byte; codes 0x2000 to 0xFFFF.
GROUP_BYTES = 65536 - 8192 - 8
CODE_LIMIT = 0x10000 - 0x2000
GROUP_HEAD = 8          # 7-byte head and the end byte
CODE_CHARGE = 0.1       # bytes charged per word code, to keep codes for useful forms
WORD_COST = 2.5         # a word code costs about as much as this many letters
MAX_WORD = 24

TOKEN = re.compile(rb"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+(?:'[a-z]+)*|[A-Z]+(?:'[A-Z]+)*")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def fetch(work, any_version):
    debs = os.path.join(work, "debs")
    os.makedirs(debs, exist_ok=True)
    found = {}
    for name, version, _ in PACKAGES:
        plain = version.split(":")[-1]
        have = glob.glob(os.path.join(debs, f"{name}_*{plain}_*.deb"))
        if not have:
            wanted = name if any_version else f"{name}={version}"
            subprocess.run(["apt-get", "download", wanted], cwd=debs, check=True)
            have = glob.glob(os.path.join(debs, f"{name}_*.deb"))
        if not have:
            sys.exit(f"no package file for {name}")
        deb = sorted(have)[-1]
        out = os.path.join(work, "x", name)
        if not os.path.isdir(out):
            os.makedirs(out)
            subprocess.run(["dpkg-deb", "-x", deb, out], check=True)
        found[name] = (deb, out)
    return found


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if path.endswith(".gz") else data


def strip_html(data):
    data = re.sub(rb"(?is)<(script|style)\b.*?</\1>", b" ", data)
    data = re.sub(rb"<[^>]*>", b" ", data)
    return html.unescape(data.decode("utf-8", "replace")).encode("utf-8", "replace")


def strip_troff(data):
    lines = []
    for line in data.split(b"\n"):
        if line.startswith(b".\\\"") or line.startswith(b"'\\\""):
            continue
        if line.startswith(b".") or line.startswith(b"'"):
            parts = line.split(None, 1)
            line = parts[1] if len(parts) > 1 else b""
        line = re.sub(rb"\\f(\[[^]]*\]|\(..|.)", b"", line)
        line = re.sub(rb"\\\(..|\\\[[^]]*\]|\\[-e&|^]", b" ", line)
        lines.append(line)
    return b"\n".join(lines)


def files_under(root, pattern):
    return sorted(p for p in glob.glob(os.path.join(root, pattern), recursive=True)
                  if os.path.isfile(p))


def tar_members(tar_path, accept):
    with tarfile.open(tar_path) as tar:
        for m in sorted(tar.getmembers(), key=lambda m: m.name):
            if m.isfile() and m.size <= MAX_FILE_BYTES and accept(m.name):
                yield m.name, tar.extractfile(m).read()


def source_file(name):
    return (name.endswith(".c") or name.endswith(".h")) and "/testsuite/" not in name


def texts(name, root):
    """The texts of one package, as (label, bytes), in a fixed order."""
    if name == "fortunes":
        for p in files_under(root, "usr/share/games/fortunes/*"):
            if "." not in os.path.basename(p):
                yield p, read(p)
    elif name == "jargon-text":
        yield from ((p, read(p)) for p in files_under(root, "**/jargon.txt.gz"))
    elif name == "debian-reference-en":
        yield from ((p, strip_html(read(p))) for p in files_under(root, "**/*.en.html"))
    elif name in ("developers-reference", "debian-policy", "python3.11-doc"):
        yield from ((p, read(p)) for p in files_under(root, "**/_sources/**/*.rst.txt"))
    elif name == "gnu-standards":
        yield from ((p, read(p)) for p in files_under(root, "**/*.text.gz"))
    elif name == "perl-doc":
        yield from ((p, read(p)) for p in files_under(root, "**/pod/*.pod"))
    elif name == "manpages":
        yield from ((p, strip_troff(read(p))) for p in files_under(root, "usr/share/man/man*/*.gz"))
    elif name in ("glibc-source", "binutils-source"):
        for tar_path in files_under(root, "usr/src/**/*.tar.xz"):
            yield from tar_members(tar_path, source_file)
    elif name == "libstdc++-12-dev":
        yield from ((p, read(p)) for p in files_under(root, "usr/include/c++/**/*"))
    elif name == "libboost1.81-dev":
        yield from ((p, read(p)) for p in files_under(root, "usr/include/boost/**/*.hpp"))
    elif name == "libpython3.11-stdlib":
        yield from ((p, read(p)) for p in files_under(root, "usr/lib/python3.11/**/*.py"))
    else:
        raise SystemExit(f"no reader for {name}")


def sampled(items):
    """All texts, or an even sample by file when the package is larger than the cap."""
    items = list(items)
    total = sum(len(d) for _, d in items)
    if total <= MAX_PACKAGE_BYTES:
        return items, total
    step = math.ceil(total / MAX_PACKAGE_BYTES)
    items = items[::step]
    return items, sum(len(d) for _, d in items)


def score_package(items):
    scores = collections.Counter()
    pieces = 0
    for _, data in items:
        for start in range(0, max(len(data), 1), PIECE):
            counts = collections.Counter(
                t.lower().decode("ascii") for t in TOKEN.findall(data[start:start + PIECE]))
            pieces += 1
            for t, c in counts.items():
                if 3 <= len(t) <= MAX_WORD:
                    scores[t] += 1.0 + math.log(c)
    return {t: s / pieces for t, s in scores.items()}, pieces


def choose(score):
    """Greedy choice of (stem, takes_suffixes) entries; returns them with their worth."""
    worth = {t: s * (len(t) - WORD_COST) for t, s in score.items()}
    candidates = set()
    for t in worth:
        candidates.add((t, False))
        for suffix in SUFFIXES:
            if t.endswith(suffix) and len(t) - len(suffix) >= 3:
                candidates.add((t[:len(t) - len(suffix)], True))
    covered = set()
    heads = set()
    by_head = collections.defaultdict(list)

    def forms(entry):
        stem, suffixed = entry
        return [stem + s for s in SUFFIXES] if suffixed else [stem]

    def density(entry):
        stem, suffixed = entry
        value = sum(worth.get(f, 0.0) for f in forms(entry) if f not in covered)
        cost = len(stem) - 2 + (0 if stem[:3] in heads else GROUP_HEAD)
        cost += CODE_CHARGE * (8 if suffixed else 1)
        return value / cost, value

    heap = []
    for entry in sorted(candidates):
        by_head[entry[0][:3]].append(entry)
        d, v = density(entry)
        if v > 0:
            heap.append((-d, entry))
    heapq.heapify(heap)
    chosen = []
    bytes_left = GROUP_BYTES
    codes_left = CODE_LIMIT
    taken = set()
    while heap:
        neg, entry = heapq.heappop(heap)
        if entry in taken or (entry[0], not entry[1]) in taken:
            continue
        d, v = density(entry)
        if v <= 0:
            continue
        if heap and d < -heap[0][0] - 1e-12:
            heapq.heappush(heap, (-d, entry))
            continue
        stem, suffixed = entry
        size = len(stem) - 2 + (0 if stem[:3] in heads else GROUP_HEAD)
        codes = 8 if suffixed else 1
        if size > bytes_left or codes > codes_left:
            continue
        bytes_left -= size
        codes_left -= codes
        taken.add(entry)
        chosen.append(entry)
        covered.update(forms(entry))
        if stem[:3] not in heads:
            heads.add(stem[:3])
            # Entries of this head no longer pay for the group: let them compete anew.
            for other in by_head[stem[:3]]:
                if other not in taken:
                    od, ov = density(other)
                    if ov > 0:
                        heapq.heappush(heap, (-od, other))
    log(f"chosen {len(chosen)} entries in {len(heads)} groups, "
        f"{GROUP_BYTES - bytes_left} bytes, {CODE_LIMIT - codes_left} codes")
    # Most used first: the score of everything an entry stands for.
    def use(entry):
        return sum(score.get(f, 0.0) for f in forms(entry))
    chosen.sort(key=lambda e: (-use(e), e))
    return chosen, use


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("work")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "data",
                                                  "words.txt"))
    ap.add_argument("--any-version", action="store_true",
                    help="take the candidate version when a pinned one is gone")
    args = ap.parse_args()

    found = fetch(args.work, args.any_version)
    per_category = collections.defaultdict(list)
    summary = []
    for name, version, category in PACKAGES:
        deb, root = found[name]
        items, size = sampled(texts(name, root))
        scores, pieces = score_package(items)
        per_category[category].append(scores)
        summary.append(f"{os.path.basename(deb)}: {len(items)} files, {size} bytes, "
                       f"{pieces} pieces, {len(scores)} words")
        log(summary[-1])

    packages_with = collections.Counter()
    for packages in per_category.values():
        for scores in packages:
            packages_with.update(scores.keys())
    score = collections.Counter()
    for category, packages in per_category.items():
        w = CATEGORY_WEIGHT[category] / len(packages)
        for scores in packages:
            for t, s in scores.items():
                if packages_with[t] >= MIN_PACKAGES:
                    score[t] += w * s

    chosen, use = choose(score)
    with open(args.out, "w", encoding="ascii") as out:
        out.write("# The engine's word dictionary, most used first. Made by "
                  "tools/derive_words.py; see data/README.md.\n")
        out.write("# A trailing + marks a stem that also stands for the stem followed by\n")
        out.write("# ing, ers, ed, er, es, e and s. Never edit: archives depend on it.\n")
        for line in summary:
            out.write(f"# {line}\n")
        for stem, suffixed in chosen:
            out.write(stem.replace(" ", "_") + ("+" if suffixed else "") + "\n")


if __name__ == "__main__":
    main()
