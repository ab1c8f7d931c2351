#!/usr/bin/env python3
"""Stand-alone NUX32 archive reader (Python 3, standard library only).

Written without the archiver's sources so that archives can be cross-checked
against the documented format.

  independent_reader.py [--chapter N] [--dict FILE] ARCHIVE [OUTDIR]

Lists the entries of a chapter (default: the highest one) or, with OUTDIR,
writes them below OUTDIR. Every header and entry check is verified; the exit
code is 0 only when all of them passed.
"""

import argparse
import os
import struct
import time
import sys
import zlib

MAGIC = b"\x1aNux\x1b\x00"
FRAME_SIGNATURE = b"\x19\x96\x05\x30\x16\x30"

EV_END, EV_BEGIN = 0x0A00, 0x0A01
EV_INFO, EV_DATA, EV_CHECK, EV_NEXT = 0x0E01, 0x0E02, 0x0E03, 0x0E04
EV_NODE, EV_FIELD, EV_UP = 0x0E06, 0x0E07, 0x0E08


class FormatError(Exception):
    pass


def crc_update(reg, data):
    """Raw CRC-32 register update (reflected, 0xEDB88320, no final xor)."""
    return zlib.crc32(data, reg ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def crc_raw(data):
    return crc_update(0xFFFFFFFF, data)


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


# ---------------------------------------------------------------- anchors

def anchor_check(rec):
    c = crc_raw(b"\0\0\0\0" + rec[4:64])
    return ((c << 21) | (c >> 11)) & 0xFFFFFFFF


def scan_anchors(data, limit=1024):
    """Anchor records of a volume file: list of dicts in file order."""
    found = []
    ranges = []
    pos = data.find(MAGIC)
    while pos >= 0 and len(found) < limit:
        start = pos - 14
        if start >= 0 and start + 64 <= len(data):
            rec = data[start:start + 64]
            if u32(rec, 0) == anchor_check(rec):
                if not any(start < hi and start + 64 > lo for lo, hi in ranges):
                    rel = struct.unpack_from("<i", rec, 4)[0]
                    length = u32(rec, 8)
                    found.append({"pos": start, "data": start + rel,
                                  "len": length, "type": rec[12], "rec": rec})
                    if rel != 0:
                        ranges.append((start + rel, start + rel + length))
        pos = data.find(MAGIC, pos + 1)
    return found


def volume_record(path):
    with open(path, "rb") as f:
        data = f.read()
    for a in scan_anchors(data):
        if a["type"] == 1:
            need = u16(a["rec"], 24)
            if need > 0x0101:
                raise FormatError("%s needs program version %x.%02x"
                                  % (path, need >> 8, need & 0xFF))
        if a["type"] == 0:
            p = a["rec"][24:40]
            vol = {"path": path, "id": u32(p, 0), "number": u16(p, 4),
                   "flags": u16(p, 6), "hdr_off": u32(p, 8),
                   "hdr_crc": u32(p, 12), "data_pos": a["data"],
                   "data_len": a["len"], "file": data}
            if a["pos"] != 0:
                warn("%s: volume record at offset %d, not 0" % (path, a["pos"]))
            if a["data"] != a["pos"] + 64:
                raise FormatError("%s: volume record data position %d"
                                  % (path, a["data"] - a["pos"]))
            if a["data"] + a["len"] > len(data):
                raise FormatError("%s: data area runs past end of file" % path)
            vol["area"] = data[a["data"]:a["data"] + a["len"]]
            return vol
    raise FormatError('File "%s" is not archive' % path)


# ---------------------------------------------------------------- framing

def unframe(stored, frame_type):
    """Engine stream carried by a framed stored stream; returns (engine, used)."""
    if stored[:6] != FRAME_SIGNATURE:
        raise FormatError("bad stream signature %s" % stored[:6].hex())
    pos, out, first = 6, [], True
    while True:
        if pos + 3 > len(stored):
            raise FormatError("stream ends inside a block head")
        length, flags = u16(stored, pos), stored[pos + 2]
        if length == 0 or length > 4352:
            raise FormatError("bad block length %d" % length)
        if bool(flags & 1) != first:
            raise FormatError("first-block flag wrong (flags 0x%02x)" % flags)
        if (flags >> 2) & 7 != frame_type >> 2 or flags & 0xE0:
            raise FormatError("frame type 0x%02x, expected %d" % (flags, frame_type))
        pos += 3
        if pos + length > len(stored):
            raise FormatError("block payload beyond stored stream")
        out.append(stored[pos:pos + length])
        pos += length
        # block sizes the writer is bound to (no cipher in these archives)
        if flags & 2:
            if first and length > 488:
                LAYOUT.append("final first block of %d bytes (at most 488)" % length)
            if not first and length < 128:
                LAYOUT.append("final block of %d bytes (at least 128)" % length)
        elif length != (360 if first else 2432):
            LAYOUT.append("%s block of %d bytes (expected %d)"
                          % ("first" if first else "middle", length, 360 if first else 2432))
        first = False
        if flags & 2:
            return b"".join(out), pos


# ---------------------------------------------------------------- engine

class BitReader:
    def __init__(self, data, start):
        self.data = data
        self.idx = start
        self.acc = 0
        self.n = 0

    def _fill(self, n):
        while self.n < n:
            if self.idx >= len(self.data):
                raise FormatError("compressed data ends early")
            self.acc |= self.data[self.idx] << self.n
            self.idx += 1
            self.n += 8

    def bits(self, n):
        if n == 0:
            return 0
        self._fill(n)
        v = self.acc & ((1 << n) - 1)
        self.acc >>= n
        self.n -= n
        return v

    def peek(self, n):
        # pads with zero bits past the end; the caller checks lengths
        while self.n < n and self.idx < len(self.data):
            self.acc |= self.data[self.idx] << self.n
            self.idx += 1
            self.n += 8
        return self.acc & ((1 << n) - 1)

    def skip(self, n):
        if n > self.n:
            raise FormatError("compressed data ends early")
        self.acc >>= n
        self.n -= n

    def align(self):
        r = self.n % 8
        if r:
            if self.acc & ((1 << r) - 1):
                warn("non-zero alignment bits")
            self.skip(r)

    def consumed(self):
        return self.idx - self.n // 8


def read_lengths(br):
    lens = [0] * 768
    i, prev, first = 0, 0, True
    while i < 768:
        c = br.bits(3)
        if c == 0:
            lens[i] = 0
            prev = 0
            i += 1
        elif c <= 4:
            lens[i] = prev = c + 7
            i += 1
        elif c in (5, 6):
            if first:
                raise FormatError("repeat item first in length table")
            r = br.bits(2) + 2 if c == 5 else br.bits(12)
            if i + r > 768:
                raise FormatError("length repeat past symbol 767")
            for _ in range(r):
                lens[i] = prev
                i += 1
            prev = 0
        else:
            m = br.bits(4)
            if m == 0:
                raise FormatError("length item m = 0")
            lens[i] = prev = m if m <= 7 else m + 4
            i += 1
        first = False
    return lens


def build_code(lens):
    """Codes from lengths: {symbol: (length, bits with root branch as bit 0)}."""
    weight = [(1 << (20 - l)) if l else 0 for l in lens]
    used = [s for s in range(768) if weight[s]]
    if not used:
        raise FormatError("length table with no used symbol")
    first = used[0]
    if len(used) == 1:
        weight[0] += 1
        weight[1] += 1
    order = [first] + [s for s in range(768) if weight[s] and s != first]
    # live nodes sorted by weight; a new node goes before equal weights
    live_w = []
    live_n = []
    children = {}
    minleaf = {}
    for s in order:
        minleaf[s] = s
    def insert(w, node):
        lo, hi = 0, len(live_w)
        while lo < hi:
            mid = (lo + hi) // 2
            if live_w[mid] < w:
                lo = mid + 1
            else:
                hi = mid
        live_w.insert(lo, w)
        live_n.insert(lo, node)
    for s in order:
        insert(weight[s], s)
    nxt = 768
    root = None
    while True:
        w1, m1 = live_w.pop(0), live_n.pop(0)
        w2, m2 = live_w.pop(0), live_n.pop(0)
        node = nxt
        nxt += 1
        children[node] = (m1, m2)
        minleaf[node] = min(minleaf[m1], minleaf[m2])
        if not live_w:
            root = node
            break
        insert(w1 + w2, node)
    codes = {}
    stack = [(root, 0, 0)]
    check_depths = len(used) > 1
    while stack:
        node, depth, bits = stack.pop()
        if node < 768:
            codes[node] = (depth, bits)
            if check_depths and depth != lens[node]:
                LAYOUT.append("symbol %d: code length %d, table says %d"
                              % (node, depth, lens[node]))
            continue
        a, b = children[node]
        one, zero = (a, b) if minleaf[a] < minleaf[b] else (b, a)
        stack.append((one, depth + 1, bits | (1 << depth)))
        stack.append((zero, depth + 1, bits))
    return codes


class Decoder:
    """Engine stream decoder; yields the produced symbols (primer excluded)."""

    def __init__(self, engine, primer=()):
        if len(engine) < 10:
            raise FormatError("engine stream shorter than its header")
        if engine[0] != 0x10:
            raise FormatError("engine header byte 0 is 0x%02x" % engine[0])
        if engine[1] > 0x10:
            raise FormatError("engine format level 0x%02x" % engine[1])
        wv = u16(engine, 2)
        if wv > 0x4000:
            raise FormatError("engine window value 0x%x" % wv)
        self.flags = u16(engine, 4)
        if u32(engine, 6) != 0:
            warn("engine header bytes 6..9 not zero")
        self.window = (((wv << 10) >> 11) + 10) * 2048
        self.use_dict = not (self.flags & 1)
        self.histories = not (self.flags & 2)
        self.engine = engine
        self.out = list(primer)
        self.n_primer = len(self.out)
        self.whist = [s for s in self.out if s > 0x0107][-4112:]
        self.mhist = []

    def run(self):
        br = BitReader(self.engine, 10)
        out = self.out
        whist, mhist = self.whist, self.mhist
        d1 = d2 = -1
        window = self.window
        while True:
            br.align()
            b = br.bits(8)
            if b == 0:
                break
            if b != 1:
                raise FormatError("block byte 0x%02x" % b)
            codes = build_code(read_lengths(br))
            tally("Huffman blocks")
            fast = {}
            slow = {}
            for s, (l, v) in codes.items():
                if l <= 10:
                    for hi in range(1 << (10 - l)):
                        fast[v | (hi << l)] = (s, l)
                else:
                    slow[(l, v)] = s
            maxlen = max(l for l, _ in codes.values())
            count = br.bits(16)
            if count == 0:
                raise FormatError("block with zero symbols")
            for _ in range(count):
                p = br.peek(10)
                hit = fast.get(p)
                if hit is not None and hit[1] <= br.n:
                    s, l = hit
                    br.skip(l)
                else:
                    s = None
                    p = br.peek(maxlen)
                    for l in range(11, maxlen + 1):
                        s = slow.get((l, p & ((1 << l) - 1)))
                        if s is not None:
                            break
                    if s is None or l > br.n:
                        raise FormatError("missing tree branch")
                    br.skip(l)
                # interpret coded symbol
                tally("coded symbols")
                if s < 264:
                    self._emit(s)
                    d2 = d1
                    continue
                if s < 272:
                    self._emit((s - 264) * 8192 + br.bits(13))
                    d2 = d1
                    continue
                if s < 288:
                    tally("second-distance copies")
                    n = self._length(br, s - 272)
                    if d2 < 0:
                        raise FormatError("copy with second distance before any copy")
                    dist = d2
                    self._copy(dist, n, window)
                    d2, d1 = d1, dist
                    continue
                k, L = (s - 288) >> 4, (s - 288) & 15
                tally(("word history references", "copies", "match history references")
                      [0 if L == 0 else 2 if L == 15 else 1])
                if L == 0:
                    if not self.histories:
                        raise FormatError("word history reference with histories off")
                    i = (1 << k) + br.bits(k)
                    if i > len(whist) or i > 4112:
                        raise FormatError("empty word history entry %d" % i)
                    self._emit(whist[-i])
                    d2 = d1
                elif L == 15:
                    if not self.histories:
                        raise FormatError("match history reference with histories off")
                    i = (1 << k) + br.bits(k)
                    if i > len(mhist) or i > 4112:
                        raise FormatError("empty match history entry %d" % i)
                    mpos, mlen = mhist[-i]
                    self._copy(len(out) - mpos, mlen, window)
                    d2 = d1
                else:
                    n = self._length(br, L)
                    dist = (1 << k) + br.bits(k)
                    self._copy(dist, n, window)
                    d2, d1 = d1, dist
        br.align()
        if br.consumed() != len(self.engine):
            warn("%d bytes after the engine end byte"
                 % (len(self.engine) - br.consumed()))
        return out[self.n_primer:]

    @staticmethod
    def _length(br, L):
        if L == 0:
            return 1
        if L <= 7:
            return L + 1
        if L <= 13:
            e = L - 7
            return (1 << e) + 7 + br.bits(e)
        return br.bits(15)

    def _emit(self, s):
        self.out.append(s)
        if s > 0x0107 and self.histories:
            self.whist.append(s)
            if len(self.whist) > 8224:
                del self.whist[:4112]
        if len(self.out) > 0x44000000:
            raise FormatError("too many symbols")

    def _copy(self, dist, n, window):
        out = self.out
        total = len(out)
        if dist > total or dist <= 0:
            raise FormatError("copy before the start of data (distance %d)" % dist)
        if dist > window:
            raise FormatError("copy distance %d beyond window %d" % (dist, window))
        start = total - dist
        seg = []
        for j in range(n):
            s = out[start + j] if start + j < total else seg[j - dist]
            seg.append(s)
        out.extend(seg)
        if self.histories:
            for s in seg:
                if s > 0x0107:
                    self.whist.append(s)
            if len(self.whist) > 8224:
                del self.whist[:len(self.whist) - 4112]
            if n > 3 or (n in (2, 3) and any(s > 0x0107 for s in seg)):
                self.mhist.append((total, n))
                if len(self.mhist) > 8224:
                    del self.mhist[:4112]


class Dictionary:
    def __init__(self, blob):
        if len(blob) != 65536:
            raise FormatError("dictionary is %d bytes, not 65536" % len(blob))
        self.d = blob
        self.cache = {}

    def word(self, w):
        if w in self.cache:
            return self.cache[w]
        d = self.d
        g = u16(d, (w >> 5) * 2)
        if g + 7 > len(d):
            raise FormatError("unknown word code 0x%04x" % w)
        code = u16(d, g + 2)
        letters = d[g + 4:g + 7]
        p = g + 7
        suffixes = (b"", b"ing", b"ers", b"ed", b"er", b"es", b"e", b"s")
        while True:
            if p >= len(d):
                raise FormatError("unknown word code 0x%04x" % w)
            e = d[p]
            if e == 0:
                raise FormatError("unknown word code 0x%04x" % w)
            if e >= 254:
                # next group follows; skip its head
                letters = d[p + 5:p + 8]
                p += 8
                continue
            f = e & 0x7F
            tail = d[p + 1:p + 1 + f - 3]
            span = 1 if e & 0x80 else 8
            if code <= w < code + span:
                res = letters + tail + suffixes[w - code]
                self.cache[w] = res
                return res
            code += span
            p += 1 + f - 3


def symbol_layer(syms, dictionary):
    """Turns produced symbols into a list of (bytes or None, event code)."""
    events = []
    buf = bytearray()

    def plain(seq, allow_events):
        outb = bytearray()
        i, n = 0, len(seq)
        while i < n:
            s = seq[i]
            if s < 0x100:
                outb.append(s)
            elif s in (0x0100, 0x0101, 0x0102):
                raise FormatError("word modifier 0x%04x without a word" % s)
            elif s == 0x0104:
                outb += b"\r\n"
            elif 0x0800 <= s <= 0x08FF:
                outb += bytes([s & 0xFF]) * 6
            elif 0x0900 <= s <= 0x09FF:
                outb += bytes([s & 0xFF]) * 32
            elif s >= 0x2000 and dictionary is not None:
                wd = dictionary.word(s)
                tally("word codes")
                m = seq[i + 1] if i + 1 < n else None
                if m == 0x0100:
                    outb += wd
                    i += 1
                elif m == 0x0101:
                    outb += wd.upper()
                    i += 1
                elif m == 0x0102:
                    outb += wd[:1].upper() + wd[1:]
                    i += 1
                else:
                    outb += wd + b" "
            elif allow_events:
                return outb, i
            else:
                raise FormatError("symbol 0x%04x inside 16-bit text" % s)
            i += 1
        return outb, n

    i, n = 0, len(syms)
    while i < n:
        s = syms[i]
        if s == 0x0B00 or s == 0x0B01:
            try:
                j = syms.index(s, i + 1)
            except ValueError:
                raise FormatError("unclosed bracket 0x%04x" % s)
            inner = syms[i + 1:j]
            tally("16-bit brackets" if s == 0x0B00 else "stereo tables")
            if s == 0x0B00:
                text, _ = plain(inner, False)
                if len(text) > 2175:
                    raise FormatError("16-bit text bracket too long")
                for c in text:
                    buf += bytes((c, 0))
            else:
                c = len(inner)
                if c < 4 or 2 * c >= 4352:
                    raise FormatError("bad stereo table size %d" % c)
                a = inner[0] + 256 * inner[1]
                b = inner[2] + 256 * inner[3]
                buf += struct.pack("<HH", a & 0xFFFF, b & 0xFFFF)
                h = (c - 4) // 2
                for t in range(h):
                    da = inner[4 + t] & 0xFF
                    db = inner[4 + h + t] & 0xFF
                    a = (a + (da - 256 if da > 127 else da)) & 0xFFFF
                    b = (b + (db - 256 if db > 127 else db)) & 0xFFFF
                    buf += struct.pack("<HH", a, b)
            i = j + 1
            continue
        chunk_end = i
        while chunk_end < n and syms[chunk_end] not in (0x0B00, 0x0B01) and not \
                _is_event(syms[chunk_end], dictionary):
            chunk_end += 1
        if chunk_end > i:
            text, used = plain(syms[i:chunk_end], True)
            buf += text
            i += used
            continue
        # event code
        if buf:
            events.append((bytes(buf), None))
            buf = bytearray()
        events.append((None, s))
        i += 1
        if s == EV_END:
            break
    if buf:
        events.append((bytes(buf), None))
    return events


def _is_event(s, dictionary):
    if s < 0x100 or s == 0x0104 or 0x0800 <= s <= 0x09FF:
        return False
    if s in (0x0100, 0x0101, 0x0102):
        return False
    if s >= 0x2000 and dictionary is not None:
        return False
    return True


def decode_stream(stored, frame_type, dictionary, primer=()):
    engine, used = unframe(stored, frame_type)
    dec = Decoder(engine, primer)
    d = dictionary if dec.use_dict else None
    if dec.use_dict and dictionary is None:
        raise FormatError("stream needs the word dictionary")
    syms = dec.run()
    return symbol_layer(syms, d), used, dec


# ---------------------------------------------------------------- catalogue

class Node:
    def __init__(self, num, name=b""):
        self.num = num
        self.name = name
        self.children = []
        self.fields = {}
        self.parent = None

    def child(self, num, name=b""):
        for c in self.children:
            if c.num == num and c.name == name:
                return c
        return None

    def named(self, name):
        return self.child(0, name.encode() + b"\0")


def parse_header(hstream, dictionary):
    expected = u32(hstream, len(hstream) - 4)
    events, used, dec = decode_stream(hstream[:-4], 4, dictionary)
    if dec.flags != 3 or u16(dec.engine, 2) != (32768 >> 10) + 1:
        LAYOUT.append("header engine flags %d, window value %d"
                      % (dec.flags, u16(dec.engine, 2)))
    if used != len(hstream) - 4:
        raise FormatError("header stream: %d framed bytes, %d before the check"
                          % (used, len(hstream) - 4))
    root = Node(0)
    cur = root
    crc = 0xFFFFFFFF
    captured = None
    pending = None
    buf = bytearray()
    ended = False
    done_root = False
    for data, code in events:
        if data is not None:
            if pending == EV_CHECK:
                buf += data
                continue
            buf += data
            crc = crc_update(crc, data)
            # A field may hold 16,388 bytes after its two-byte number.
            if len(buf) > 2 + 16388:
                raise FormatError("header event data too long")
            continue
        if ended:
            raise FormatError("events after END")
        if pending == EV_NODE:
            num = u32(buf, 0)
            name = bytes(buf[4:])
            if cur.child(num, name) is not None:
                raise FormatError("duplicate node in header")
            n = Node(num, name)
            n.parent = cur
            cur.children.append(n)
            cur = n
        elif pending == EV_FIELD:
            cur.fields[u16(buf, 0)] = bytes(buf[2:])
        elif pending == EV_CHECK:
            captured = u32(buf, 0) if len(buf) == 4 else None
        elif pending is not None and buf:
            raise FormatError("data after event 0x%04x" % pending)
        buf = bytearray()
        if code == EV_END:
            ended = True
            pending = None
            continue
        if code == EV_BEGIN:
            raise FormatError("BEGIN inside header events")
        if code != EV_CHECK:
            crc = crc_update(crc, struct.pack("<H", code))
        if code == EV_UP:
            if done_root:
                raise FormatError("UP after the root was closed")
            if cur is root:
                done_root = True
            else:
                cur = cur.parent
        elif code in (EV_NODE, EV_FIELD) and done_root:
            raise FormatError("header event after the root was closed")
        pending = code
    if not ended:
        raise FormatError("header events end without END")
    if not done_root:
        raise FormatError("header tree not closed")
    if captured != expected or crc != expected:
        raise FormatError("header CRC check failed (stored %s, captured %s, computed %08x)"
                          % ("%08x" % expected, captured and "%08x" % captured, crc))
    return root


# ---------------------------------------------------------------- archive

VERBOSE = False
LAYOUT = []   # layout rules broken by otherwise readable data
STATS = {}


def tally(what, n=1):
    STATS[what] = STATS.get(what, 0) + n


def warn(msg):
    print("warning: " + msg, file=sys.stderr)


class Archive:
    def __init__(self, path, dictionary):
        self.dictionary = dictionary
        last = volume_record(path)
        if not last["flags"] & 2:
            raise FormatError("Last volume required; volume %d given" % (last["number"] + 1))
        base = path[:-2] if path.endswith(".n") else path
        vols = {last["number"]: last}
        v = last
        if not v["flags"] & 1:
            raise FormatError("last volume lacks the header-offset flag")
        parts = [v["area"][v["hdr_off"]:]]
        while not v["flags"] & 4:
            num = v["number"] - 1
            if num < 0:
                raise FormatError("no volume holds the header start")
            p = volume_record("%s.n%02d" % (base, num + 1))
            if p["id"] != last["id"] or p["number"] != num:
                raise FormatError("%s is not volume %d of this archive" % (p["path"], num))
            vols[num] = p
            v = p
            off = v["hdr_off"] if v["flags"] & 1 else 0
            parts.insert(0, v["area"][off:])
        hstream = b"".join(parts)
        if crc_raw(hstream) != last["hdr_crc"]:
            raise FormatError("Archive header damaged (CRC %08x, recorded %08x)"
                              % (crc_raw(hstream), last["hdr_crc"]))
        self.root = parse_header(hstream, dictionary)
        # logical stream from the volume table
        vin = self.root.named("VIN")
        if vin is None:
            raise FormatError('no "VIN" node')
        pieces = []
        for i, c in enumerate(sorted(vin.children, key=lambda c: c.num)):
            if c.num != i:
                raise FormatError("VIN children not numbered 0..n-1")
            if i not in vols:
                vols[i] = volume_record("%s.n%02d" % (base, i + 1))
                if vols[i]["id"] != last["id"] or vols[i]["number"] != i:
                    raise FormatError("%s is not volume %d" % (vols[i]["path"], i))
            length = u32(c.fields[0], 0)
            area = vols[i]["area"]
            if length > len(area):
                raise FormatError("VIN[%d] length %d beyond data area" % (i, length))
            if vols[i]["flags"] & 4 and vols[i]["hdr_off"] != length:
                warn("volume %d: header offset %d, VIN length %d"
                     % (i, vols[i]["hdr_off"], length))
            pieces.append(area[:length])
        self.stream = b"".join(pieces)
        self.volumes = vols

    def chapters(self):
        cin = self.root.named("CIN")
        return sorted(c.num for c in cin.children) if cin else []

    def blocks(self):
        abl = self.root.named("ABL")
        blocks = sorted(abl.children, key=lambda c: c.num) if abl else []
        for i, b in enumerate(blocks):
            if b.num != i:
                raise FormatError("block nodes not numbered 0..n-1")
            bin_ = b.named("BIN")
            info = bin_.fields[0]
            btype, ver, off, zero, length, count = struct.unpack_from("<HHIIII", info, 0)
            entries = sorted((c for c in b.children if c.name == b""), key=lambda c: c.num)
            if [e.num for e in entries] != list(range(count)):
                raise FormatError("block %d: entry nodes do not match count %d" % (i, count))
            yield i, btype, off, length, entries


class Entry:
    def __init__(self, node):
        r = node.fields[256]
        if len(r) != 93:
            raise FormatError("file record is %d bytes" % len(r))
        self.node = node
        self.attr = u32(r, 33)
        self.size = u32(r, 37) | (u32(r, 41) << 32)
        self.check = u32(r, 49)
        self.vlen = u32(r, 59)
        self.eflags = r[63]
        self.first = u32(r, 69)
        self.last = u32(r, 73)
        self.mtime = r[11:15]
        self.record = r
        p = node.fields.get(257, b"\0")
        if not p.endswith(b"\0"):
            raise FormatError("stored path not zero-terminated")
        self.path_raw = p
        self.path = p[:-1].decode("latin-1").replace("\\", "/")


def split_entries(events, with_next):
    """Groups decoded block events into per-entry results."""
    results = []
    cur = None
    state = None
    for data, code in events:
        if cur is None:
            if code == EV_END and data is None:
                return results, True
            if data is not None:
                raise FormatError("data outside an entry")
            cur = {"crc": 0xFFFFFFFF, "data": bytearray(), "info": bytearray(),
                   "captured": bytearray(), "codes": []}
            state = None
        if data is not None:
            if state == EV_DATA:
                cur["data"] += data
            elif state == EV_INFO:
                cur["info"] += data
            elif state == EV_CHECK:
                cur["captured"] += data
                continue
            else:
                raise FormatError("entry data before DATA")
            cur["crc"] = crc_update(cur["crc"], data)
            continue
        if code == EV_NEXT or (code == EV_END and not with_next):
            results.append(cur)
            cur = None
            if code == EV_END:
                return results, True
            continue
        if code == EV_END:
            raise FormatError("END inside an open entry")
        if not 0x0E00 <= code <= 0x0E7F:
            raise FormatError("event code 0x%04x in an entry" % code)
        cur["codes"].append(code)
        if code != EV_CHECK:
            cur["crc"] = crc_update(cur["crc"], struct.pack("<H", code))
        state = code
    raise FormatError("block events end without END")


def check_entry(res, entry, errors):
    cap = bytes(res["captured"])
    ok = True
    if res["codes"] != [EV_DATA, EV_INFO, EV_CHECK]:
        errors.append("%s: event codes %s" % (entry.path, [hex(c) for c in res["codes"]]))
        ok = False
    if len(cap) != 4 or u32(cap, 0) != res["crc"] or res["crc"] != entry.check:
        errors.append("%s: CRC check failed (catalogue %08x, stored %s, computed %08x)"
                      % (entry.path, entry.check,
                         "%08x" % u32(cap, 0) if len(cap) == 4 else cap.hex() or "none",
                         res["crc"]))
        ok = False
    info = bytes(res["info"])
    if len(res["data"]) != entry.size:
        errors.append("%s: %d bytes, catalogue says %d" % (entry.path, len(res["data"]), entry.size))
        ok = False
    if info[:4] != entry.mtime or info[4] != (1 if entry.attr & 0x10 else 0) \
            or info[5:] != entry.path_raw:
        errors.append("%s: information record %r does not match the catalogue"
                      % (entry.path, info))
        ok = False
    return ok


def zero(b):
    return not any(b)


def check_time(what, t):
    y, mo, d, h, mi, sec, ticks = struct.unpack("<HBBBBBI", t)
    if not (1 <= mo <= 12 and 1 <= d <= 31 and h < 24 and mi < 60 and sec < 61
            and ticks < 10000000):
        LAYOUT.append("%s: bad timestamp %s" % (what, t.hex()))


def check_records(arc):
    """Fixed fields of the catalogue records."""
    bad = LAYOUT.append
    for n, v in sorted(arc.volumes.items()):
        rec = v["file"][:64]
        if rec[13] != 0 or not zero(rec[20:24]) or not zero(rec[40:64]):
            bad("volume %d: non-zero reserved bytes in its volume record" % n)
        if v["data_len"] != len(v["file"]) - 64:
            bad("volume %d: data length %d, file size %d" % (n, v["data_len"], len(v["file"])))
    ain = arc.root.named("AIN")
    a = ain.fields.get(0, b"") if ain else b""
    if len(a) != 66:
        bad("AIN record is %d bytes" % len(a))
    else:
        if u16(a, 28) != 0x0102:
            bad("AIN VersionUsed 0x%04x" % u16(a, 28))
        for o, name in ((22, "List"), (24, "Extract"), (26, "Update")):
            if u16(a, o) > 0x0101:
                bad("AIN VersionTo%s 0x%04x" % (name, u16(a, o)))
        if not zero(a[34:66]):
            bad("AIN bytes 34..65 not zero")
        check_time("AIN created", a[0:11])
        check_time("AIN modified", a[11:22])
    cin = arc.root.named("CIN")
    for c in cin.children if cin else []:
        r = c.fields.get(0, b"")
        if len(r) != 44 or not zero(r[27:44]):
            bad("chapter %d record malformed" % c.num)
        else:
            check_time("chapter %d created" % c.num, r[0:11])
            check_time("chapter %d modified" % c.num, r[11:22])
    vin = arc.root.named("VIN")
    for c in vin.children:
        r = c.fields.get(0, b"")
        if len(r) != 20 or not zero(r[4:20]):
            bad("VIN %d record malformed" % c.num)
    abl = arc.root.named("ABL")
    end = 0
    for b in sorted(abl.children if abl else [], key=lambda c: c.num):
        r = b.named("BIN").fields.get(0, b"")
        if len(r) != 36 or u16(r, 2) != 0x0102 or u32(r, 8) or not zero(r[20:36]):
            bad("block %d: BIN record %s" % (b.num, r.hex()))
            continue
        if u32(r, 4) != end:
            bad("block %d at offset %d, previous block ended at %d" % (b.num, u32(r, 4), end))
        end = u32(r, 4) + u32(r, 12)
        for e in b.children:
            if e.name:
                continue
            f = e.fields.get(256, b"")
            if len(f) != 93:
                continue
            name = e.fields.get(257, b"?\0")[:-1].decode("latin-1")
            nz = [o for o in list(range(64, 69)) + list(range(77, 93)) if f[o]]
            if nz:
                bad("entry %s: file record bytes %d..%d not zero: %s"
                    % (name, nz[0], nz[-1], f[nz[0]:nz[-1] + 1].hex()))
            for o, what in ((0, "created"), (11, "modified"), (22, "accessed")):
                check_time("entry %s %s" % (name, what), f[o:o + 11])
            if u32(f, 45) != 1024:
                bad("entry %s: extra stream bytes %d" % (name, u32(f, 45)))
            if f[63] & 3:
                bad("entry %s: working flags 0x%02x left set" % (name, f[63]))
            if not 1 <= u16(f, 53) <= 4:
                bad("entry %s: host system %d" % (name, u16(f, 53)))
            if u16(r, 0) == 1 and u32(f, 59):
                bad("entry %s: compressed length set in a solid block" % e.fields.get(257))
    if end != len(arc.stream):
        bad("blocks end at %d, logical stream is %d bytes" % (end, len(arc.stream)))


def read_archive(path, outdir, chapter, dictionary):
    arc = Archive(path, dictionary)
    check_records(arc)
    chapters = arc.chapters()
    if not chapters:
        raise FormatError("archive has no chapter")
    if chapter is None:
        chapter = chapters[-1]
    elif chapter not in chapters:
        raise FormatError("no chapter %d (have %s)" % (chapter, chapters))
    errors = []
    listed = 0
    placed = []
    for bno, btype, off, length, nodes in arc.blocks():
        entries = [Entry(n) for n in nodes]
        if VERBOSE:
            print("block %d: type %d, offset %d, length %d, entries %s"
                  % (bno, btype, off, length,
                     ["%s[%d..%d]/%d" % (e.path, e.first, e.last, e.vlen) for e in entries]),
                  file=sys.stderr)
        data = arc.stream[off:off + length]
        if off + length > len(arc.stream):
            raise FormatError("block %d beyond the logical stream" % bno)
        if btype == 1:
            events, used, _ = decode_stream(data, 0, dictionary)
            if used != length:
                errors.append("block %d: framed stream %d bytes, catalogue %d" % (bno, used, length))
            results, _ = split_entries(events, True)
            if len(results) != len(entries):
                errors.append("block %d: %d entries decoded, %d catalogued"
                              % (bno, len(results), len(entries)))
                continue
            contents = results
        elif btype == 2:
            contents = read_version_block(bno, data, entries, dictionary, errors)
            if contents is None:
                continue
        else:
            warn("block %d of type %d skipped" % (bno, btype))
            continue
        for e, res in zip(entries, contents):
            ok = check_entry(res, e, errors)
            if not (e.first <= chapter <= e.last) or e.eflags & 4:
                continue
            listed += 1
            if outdir is None:
                print("%10d  %s%s" % (e.size, e.path, "/" if e.attr & 0x10 else ""))
                continue
            if not ok:
                continue
            target = os.path.join(outdir, e.path.lstrip("/"))
            if ".." in e.path.split("/"):
                errors.append("%s: unsafe path" % e.path)
                continue
            if e.attr & 0x10:
                os.makedirs(target, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
                with open(target, "wb") as f:
                    f.write(res["data"])
            placed.append((target, e.record))
    # Deepest paths first, so that a directory's times are set after its files.
    for target, record in sorted(placed, key=lambda p: p[0], reverse=True):
        apply_file_record(target, record)
    return arc, chapter, listed, errors


def record_time_ns(t):
    """A record time (local calendar time plus 100-ns ticks) in nanoseconds since the epoch."""
    y, mo, d, h, mi, sec, ticks = struct.unpack("<HBBBBBI", t)
    seconds = int(time.mktime((y, mo, d, h, mi, sec, 0, 0, -1)))
    return seconds * 1000000000 + ticks * 100


def apply_file_record(target, r):
    """Permissions (POSIX hosts keep 0x80000000 | mode at offset 77) and the access
    and modification times of a file record."""
    mode = u32(r, 77)
    if mode & 0x80000000:
        os.chmod(target, mode & 0o777)
    os.utime(target, ns=(record_time_ns(r[22:33]), record_time_ns(r[11:22])))


def entry_primer(res):
    """Symbols of an entry's events as the engine saw them (no dictionary)."""
    syms = [EV_DATA] + list(res["data"]) + [EV_INFO] + list(res["info"]) + \
        [EV_CHECK] + list(res["captured"])
    return syms


def read_version_block(bno, data, entries, dictionary, errors):
    contents = []
    pos = 0
    prev = None
    for i, e in enumerate(entries):
        if e.vlen == 0:
            if i == 0:
                errors.append("block %d: entry 0 has compressed length 0" % bno)
                return None
            contents.append(prev)
            continue
        part = data[pos:pos + e.vlen]
        primer = () if i == 0 else entry_primer(prev)
        events, used, _ = decode_stream(part, 24 if i == 0 else 8, dictionary, primer)
        if used != e.vlen:
            errors.append("block %d entry %d: framed stream %d bytes, catalogue %d"
                          % (bno, i, used, e.vlen))
        results, _ = split_entries(events, False)
        if len(results) != 1:
            errors.append("block %d entry %d: %d entries in a version part" % (bno, i, len(results)))
            return None
        prev = results[0]
        contents.append(prev)
        pos += e.vlen
    if pos != len(data):
        errors.append("block %d: parts cover %d of %d bytes" % (bno, pos, len(data)))
    return contents


def default_dictionary():
    here = os.path.dirname(os.path.abspath(__file__))
    for p in (os.environ.get("NUX_DICTIONARY"),
              os.path.join(here, "..", "build", "generated", "dictionary.bin")):
        if p and os.path.exists(p):
            return p
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("archive")
    ap.add_argument("outdir", nargs="?")
    ap.add_argument("--chapter", type=int)
    ap.add_argument("--dict", help="65,536-byte word dictionary")
    ap.add_argument("-v", "--verbose", action="store_true",
                    help="show blocks and decoder statistics")
    ap.add_argument("--strict", action="store_true",
                    help="count layout deviations (non-zero reserved bytes, "
                         "unexpected block sizes, ...) as errors")
    args = ap.parse_args()
    global VERBOSE
    VERBOSE = args.verbose
    dpath = args.dict or default_dictionary()
    dictionary = None
    if dpath and os.path.exists(dpath):
        with open(dpath, "rb") as f:
            dictionary = Dictionary(f.read())
    try:
        arc, chapter, listed, errors = read_archive(args.archive, args.outdir,
                                                    args.chapter, dictionary)
    except (FormatError, OSError) as ex:
        print("error: %s" % ex, file=sys.stderr)
        return 2
    for e in errors:
        print("error: %s" % e, file=sys.stderr)
    for n in LAYOUT:
        print("layout: %s" % n, file=sys.stderr)
    if args.strict:
        errors += LAYOUT
    if VERBOSE:
        for k in sorted(STATS):
            print("%s: %d" % (k, STATS[k]), file=sys.stderr)
    print("chapter %d: %d entries, %s%s" % (chapter, listed,
                                            "all checks passed" if not errors else
                                            "%d errors" % len(errors),
                                            ", %d layout notes" % len(LAYOUT) if LAYOUT else ""),
          file=sys.stderr)
    return 0 if not errors else 1


if __name__ == "__main__":
    sys.exit(main())
