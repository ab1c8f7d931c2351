#!/usr/bin/env python3
"""Stand-alone NUX32 archive writer (Python 3, standard library only).

Written without the archiver's sources, from the documented format, so that
our extraction can be checked against archives it did not write itself.

  independent_writer.py [options] ARCHIVE FILE...

Writes a single-volume archive. Files are stored under their paths as given
(relative, "\\" separators). Every symbol is coded as a literal: no copies,
no word dictionary, one Huffman code per engine block built from the counts.
"""

import argparse
import bisect
import heapq
import os
import random
import stat
import struct
import sys
import time
import zlib

MAGIC = b"\x1aNux\x1b\x00"
FRAME_SIGNATURE = b"\x19\x96\x05\x30\x16\x30"

EV_END, EV_BEGIN = 0x0A00, 0x0A01
EV_INFO, EV_DATA, EV_CHECK, EV_NEXT = 0x0E01, 0x0E02, 0x0E03, 0x0E04
EV_NODE, EV_FIELD, EV_UP = 0x0E06, 0x0E07, 0x0E08

FRAME_DATA, FRAME_HEADER = 0, 4
MAX_LEN = 19


def crc_update(reg, data):
    """Raw CRC-32 register (reflected 0xEDB88320, no final inversion)."""
    return zlib.crc32(data, reg ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def crc_raw(data):
    return crc_update(0xFFFFFFFF, data)


# ---------------------------------------------------------------- anchors

def anchor(rtype, rel, length, payload):
    assert len(payload) <= 40
    rec = bytearray(64)
    struct.pack_into("<iIB", rec, 4, rel, length, rtype)
    rec[14:20] = MAGIC
    rec[24:24 + len(payload)] = payload
    c = crc_raw(bytes(rec))
    struct.pack_into("<I", rec, 0, ((c << 21) | (c >> 11)) & 0xFFFFFFFF)
    return bytes(rec)


# ---------------------------------------------------------------- engine

class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, n):
        assert 0 <= value < (1 << n) or n == 0
        self.acc |= value << self.n
        self.n += n
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def align(self):
        if self.n:
            self.bits(0, 8 - self.n)


def huffman_lengths(counts):
    """Complete code lengths (at most MAX_LEN) for the symbols with a count."""
    if len(counts) == 1:
        # the decoder adds symbols 0 and 1 to a table with one used symbol
        return {s: 1 for s in counts}
    while True:
        heap = [(c, i, (s,)) for i, (s, c) in enumerate(sorted(counts.items()))]
        heapq.heapify(heap)
        depth = dict.fromkeys(counts, 0)
        tick = len(heap)
        while len(heap) > 1:
            c1, _, a = heapq.heappop(heap)
            c2, _, b = heapq.heappop(heap)
            for s in a + b:
                depth[s] += 1
            heapq.heappush(heap, (c1 + c2, tick, a + b))
            tick += 1
        if max(depth.values()) <= MAX_LEN:
            return depth
        counts = {s: max(1, c >> 1) for s, c in counts.items()}


def code_from_lengths(lens):
    """Bit patterns the decoder derives from a length table.

    Returns {symbol: [bits, root branch first]}."""
    weight = [(1 << (20 - l)) if l else 0 for l in lens]
    used = [s for s in range(768) if weight[s]]
    assert used
    if len(used) == 1:
        weight[0] += 1
        weight[1] += 1
        used += [s for s in (0, 1) if s != used[0]]
    keys, nodes = [], []          # ascending weight; newer first among equals

    def insert(w, node):
        i = bisect.bisect_left(keys, w)
        keys.insert(i, w)
        nodes.insert(i, node)

    for s in used:
        insert(weight[s], s)
    kids, low = {}, {s: s for s in used}
    nxt = 768
    while True:
        w1, m1 = keys.pop(0), nodes.pop(0)
        w2, m2 = keys.pop(0), nodes.pop(0)
        kids[nxt] = (m1, m2)
        low[nxt] = min(low[m1], low[m2])
        if not keys:
            root = nxt
            break
        insert(w1 + w2, nxt)
        nxt += 1
    codes = {}
    stack = [(root, [])]
    while stack:
        node, path = stack.pop()
        if node < 768:
            codes[node] = path
            continue
        a, b = kids[node]
        one, zero = (a, b) if low[a] < low[b] else (b, a)
        stack.append((one, path + [1]))
        stack.append((zero, path + [0]))
    for s in used:
        if lens[s] and len(codes[s]) != lens[s]:
            raise AssertionError("symbol %d: depth %d, length %d"
                                 % (s, len(codes[s]), lens[s]))
    return codes


def write_length_table(bw, lens):
    i = 0
    while i < 768:
        l = lens[i]
        if l == 0:
            bw.bits(0, 3)
        elif 8 <= l <= 11:
            bw.bits(l - 7, 3)
        else:
            bw.bits(7, 3)
            bw.bits(l if l <= 7 else l - 4, 4)
        i += 1
        run = 0
        while i + run < 768 and lens[i + run] == l:
            run += 1
        if run >= 6:
            bw.bits(6, 3)
            bw.bits(run, 12)
            i += run
        elif run >= 2:
            bw.bits(5, 3)
            bw.bits(run - 2, 2)
            i += run


def coded(sym):
    """Coded symbol and extra bits (value, count) for one literal symbol."""
    if sym < 264:
        return sym, 0, 0
    return 264 + (sym >> 13), sym & 0x1FFF, 13


def engine_stream(symbols, header_mode, per_block):
    """10-byte engine header and the bit stream of literal-only blocks."""
    flags = 3 if header_mode else 1          # no dictionary; no histories in header mode
    window = 32768
    out = bytearray(struct.pack("<BBHHI", 0x10, 0x10, (window >> 10) + 1, flags, 0))
    bw = BitWriter()
    for start in range(0, len(symbols), per_block):
        part = [coded(s) for s in symbols[start:start + per_block]]
        counts = {}
        for c, _, _ in part:
            counts[c] = counts.get(c, 0) + 1
        lens = [0] * 768
        for s, l in huffman_lengths(counts).items():
            lens[s] = l
        codes = code_from_lengths(lens)
        bw.align()
        bw.bits(1, 8)
        write_length_table(bw, lens)
        bw.bits(len(part), 16)
        for c, x, n in part:
            for b in codes[c]:
                bw.bits(b, 1)
            bw.bits(x, n)
    bw.align()
    bw.bits(0, 8)
    return bytes(out + bw.out)


def frame(engine, frame_type):
    """Signature and 3-byte-headed blocks: 360 bytes, then 2432 each, rest last."""
    out = bytearray(FRAME_SIGNATURE)
    pos, cap, first = 0, 488, True
    while len(engine) - pos > cap:
        p = cap - 128
        out += struct.pack("<HB", p, (1 if first else 0) | frame_type)
        out += engine[pos:pos + p]
        pos += p
        cap, first = 2560, False
    rest = engine[pos:]
    out += struct.pack("<HB", len(rest), (1 if first else 0) | 2 | frame_type)
    out += rest
    return bytes(out)


class Stream:
    """Symbol sequence of one engine stream; BEGIN is implied, not coded.

    With runs, CR LF becomes symbol 0x0104 and runs of 32 or 6 equal bytes
    become 0x09xx or 0x08xx."""

    def __init__(self, runs=False):
        self.symbols = []
        self.runs = runs

    def data(self, b):
        if not self.runs:
            self.symbols.extend(b)
            return
        i = 0
        while i < len(b):
            if b[i:i + 2] == b"\r\n":
                self.symbols.append(0x0104)
                i += 2
            elif b[i:i + 32] == bytes([b[i]]) * 32:
                self.symbols.append(0x0900 | b[i])
                i += 32
            elif b[i:i + 6] == bytes([b[i]]) * 6:
                self.symbols.append(0x0800 | b[i])
                i += 6
            else:
                self.symbols.append(b[i])
                i += 1

    def event(self, code):
        self.symbols.append(code)


# ---------------------------------------------------------------- records

def stamp(ns):
    """Local-time timestamp record from nanoseconds since the epoch."""
    sec, sub = divmod(ns, 1000000000)
    t = time.localtime(sec)
    return struct.pack("<HBBBBBI", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec, sub // 100)


def host_version():
    parts = (os.uname().release.split(".") + ["0", "0"])[:2]
    nums = []
    for p in parts:
        digits = "".join(ch for ch in p if ch.isdigit()) or "0"
        nums.append(min(int(digits[:3]), 255))
    return (nums[0] << 8) | nums[1]


class Entry:
    def __init__(self, path, stored):
        st = os.stat(path)
        self.stored = stored
        self.is_dir = stat.S_ISDIR(st.st_mode)
        self.content = b""
        if not self.is_dir:
            with open(path, "rb") as f:
                self.content = f.read()
        attr = 0x10 if self.is_dir else 1
        if os.path.basename(path.rstrip("/")).startswith("."):
            attr |= 2
        if not st.st_mode & stat.S_IWUSR:
            attr |= 8
        self.attr = attr
        self.mtime_ns = st.st_mtime_ns
        self.atime_ns = st.st_atime_ns
        birth = getattr(st, "st_birthtime_ns", None)
        self.ctime_ns = birth if birth else st.st_mtime_ns
        self.perm = 0x80000000 | (st.st_mode & 0o777)

    def info_record(self):
        t = time.localtime(self.mtime_ns // 1000000000)
        return (struct.pack("<HBBB", t.tm_year, t.tm_mon, t.tm_mday,
                            1 if self.is_dir else 0)
                + self.stored.encode("utf-8", "surrogateescape") + b"\0")

    def events(self, s):
        """Feeds the entry's events to stream s; returns the event check."""
        info = self.info_record()
        reg = crc_update(0xFFFFFFFF, struct.pack("<H", EV_DATA))
        reg = crc_update(reg, self.content)
        reg = crc_update(reg, struct.pack("<H", EV_INFO))
        reg = crc_update(reg, info)
        s.event(EV_DATA)
        for i in range(0, len(self.content), 4096):
            s.data(self.content[i:i + 4096])
        s.event(EV_INFO)
        s.data(info)
        s.event(EV_CHECK)
        s.data(struct.pack("<I", reg))
        self.check = reg
        return reg

    def file_record(self, chapters):
        size = len(self.content)
        rec = (stamp(self.ctime_ns) + stamp(self.mtime_ns) + stamp(self.atime_ns)
               + struct.pack("<IIIIIHHHI", self.attr, size & 0xFFFFFFFF, size >> 32,
                             1024, self.check, 5, host_version(), 65001, 0)
               + bytes(6)
               + struct.pack("<III", 1, chapters, self.perm) + bytes(12))
        assert len(rec) == 93
        return rec


class Node:
    def __init__(self, num=0, name=b""):
        self.num, self.name = num, name
        self.items = []          # ("node", Node) or ("field", number, bytes)

    def child(self, num=0, name=b""):
        n = Node(num, name)
        self.items.append(("node", n))
        return n

    def field(self, number, value):
        assert 1 <= len(value) <= 16388
        self.items.append(("field", number, value))


def header_events(root, s, removal_order=False):
    """NODE/FIELD/UP walk of the tree; returns the event check.

    With removal_order a node's entries e0, e1, ..., en come out as
    e0, en, ..., e1, as from a writer that fills each hole with the last entry."""
    reg = [0xFFFFFFFF]

    def code(c):
        s.event(c)
        reg[0] = crc_update(reg[0], struct.pack("<H", c))

    def data(b):
        s.data(b)
        reg[0] = crc_update(reg[0], b)

    def walk(node):
        items = node.items
        if removal_order:
            items = items[:1] + items[:0:-1]
        for item in items:
            if item[0] == "node":
                code(EV_NODE)
                data(struct.pack("<I", item[1].num) + item[1].name)
                walk(item[1])
            else:
                code(EV_FIELD)
                data(struct.pack("<H", item[1]) + item[2])
        code(EV_UP)

    walk(root)
    return reg[0]


# ---------------------------------------------------------------- archive

def stored_name(path):
    norm = os.path.normpath(path)
    parts = norm.split(os.sep)
    if os.path.isabs(path) or ".." in parts or norm == ".":
        raise SystemExit("refusing path %r: give relative paths below here" % path)
    return "\\".join(parts)


def write_archive(archive, paths, blocks=1, chapters=1, per_block=20000,
                  removal_order=False, runs=False, seed=None, ain_fields=()):
    now_ns = time.time_ns()
    entries = [Entry(p, stored_name(p)) for p in paths]
    blocks = max(1, min(blocks, len(entries))) if entries else 0
    groups = [entries[i * len(entries) // blocks:(i + 1) * len(entries) // blocks]
              for i in range(blocks)]

    area = bytearray()
    root = Node()
    ain = root.child(0, b"AIN\0")
    cin = root.child(0, b"CIN\0")
    abl = root.child(0, b"ABL\0")
    vin = root.child(0, b"VIN\0")
    now = stamp(now_ns)
    ain.field(0, now + now + struct.pack("<HHHHI", 0x50, 0x50, 0x50, 0x0102, 0)
              + bytes(32))
    for number, value in ain_fields:
        ain.field(number, value)
    for c in range(1, chapters + 1):
        cin.child(c).field(0, now + now + bytes(22))

    for bno, group in enumerate(groups):
        s = Stream(runs)
        for e in group:
            e.events(s)
            s.event(EV_NEXT)
        s.event(EV_END)
        stored = frame(engine_stream(s.symbols, False, per_block), FRAME_DATA)
        bnode = abl.child(bno)
        bnode.child(0, b"BIN\0").field(
            0, struct.pack("<HHIIII", 1, 0x0102, len(area), 0, len(stored), len(group))
            + bytes(16))
        for i, e in enumerate(group):
            en = bnode.child(i)
            en.field(256, e.file_record(chapters))
            en.field(257, e.stored.encode("utf-8", "surrogateescape") + b"\0")
        area += stored
    vin.child(0).field(0, struct.pack("<I", len(area)) + bytes(16))

    hs = Stream(runs)
    check = header_events(root, hs, removal_order)
    hs.event(EV_CHECK)
    hs.data(struct.pack("<I", check))
    hs.event(EV_END)
    header = frame(engine_stream(hs.symbols, True, per_block), FRAME_HEADER)
    header += struct.pack("<I", check)

    rnd = random.Random(seed)
    payload = struct.pack("<IHHII", rnd.getrandbits(32), 0, 7, len(area), crc_raw(header))
    with open(archive, "wb") as f:
        f.write(anchor(0, 64, len(area) + len(header), payload))
        f.write(area)
        f.write(header)
    return entries


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("archive")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--blocks", type=int, default=1, help="solid blocks to spread the files over")
    ap.add_argument("--chapters", type=int, default=1, help="chapters; every entry is in 1..N")
    ap.add_argument("--symbols-per-block", type=int, default=20000,
                    help="coded symbols per Huffman block (1..65535)")
    ap.add_argument("--removal-order", action="store_true",
                    help="write each node's entries as e0, en, ..., e1")
    ap.add_argument("--runs", action="store_true",
                    help="code CR LF and runs of equal bytes as their own symbols")
    ap.add_argument("--ain-field", action="append", default=[], metavar="NUMBER:HEX",
                    help="a further field of the archive information node (repeatable)")
    args = ap.parse_args()
    try:
        ain_fields = [(int(n), bytes.fromhex(h)) for n, h in (f.split(":", 1) for f in args.ain_field)]
    except ValueError:
        ap.error("--ain-field takes NUMBER:HEX")
    if not 1 <= args.symbols_per_block <= 65535:
        ap.error("--symbols-per-block must be 1..65535")
    entries = write_archive(args.archive, args.files, args.blocks, args.chapters,
                            args.symbols_per_block, args.removal_order, args.runs, ain_fields=ain_fields)
    print("%s: %d entries" % (args.archive, len(entries)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
