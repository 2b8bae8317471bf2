#!/usr/bin/env python3
"""Writes the seed corpus of the link fuzzer: set-ups and traffic made of
real frames, in the record format of fuzz_lapzu.cpp."""
import binascii
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus-lapzu")
os.makedirs(out, exist_ok=True)

XID, SABME, UA, DISC, DATA, RR, RNR, REJ, SREJ, UI, DM = range(1, 12)


def xid(rb=5120, tb=5120, rw=10, tw=10, j=0):
    f = bytes([ord("M"), 12, 0, 1, j, 0]) + struct.pack("<4H", rb, tb, rw, tw)
    for p in "NVSRF":
        f += bytes([ord(p), 4]) + bytes(4)
    return f


def header(code, arg):
    return bytes([0x4C, (code & 0x1F) | (arg & 3) << 5, (arg >> 8) & 0xFF, (arg >> 16) & 0xFF])


def stream(code, arg, info=b""):
    body = struct.pack(">H", 4 + len(info)) + header(code, arg) + info
    crc = binascii.crc_hqx(body, 0xFFFF)
    raw = body[1:] + bytes([crc & 0xFF, crc >> 8])
    return bytes([0xFF, body[0]]) + raw.replace(b"\xff", b"\xff\xff")


def rec(op, payload=b""):
    return bytes([op]) + struct.pack("<H", len(payload)) + payload


def frame(code, arg, info=b""):
    return rec(1, bytes([code, arg & 0xFF, (arg >> 8) & 0xFF, (arg >> 16) & 0xFF]) + info)


def raw(code, arg, info=b"", form="datagram"):
    return rec(0, stream(code, arg, info) if form == "stream" else header(code, arg) + info)


def ticks(n):
    return rec(2, struct.pack("<H", n))


def data(ns, nr=0, n=40):
    return bytes((ns * 7 + i) & 0xFF if i % 5 else 0xFF for i in range(n))


def unit_setup(put, j=0, window=10):
    put(XID, 2, xid(rw=window, tw=window, j=j))
    put(SABME, 3)
    put(XID, 0, xid(rw=window, tw=window, j=j))
    put(UA, 1)


def manager_setup(put):
    put(XID, 0, xid())
    put(UA, 1)
    put(XID, 2, xid())
    put(SABME, 3)


def traffic(put, first=0, count=6):
    for ns in range(first, first + count):
        put(DATA, ns << 16 | 2, data(ns))


seeds = {}

s = bytearray([0x00])
p = lambda c, a, i=b"": s.extend(frame(c, a, i))
unit_setup(p)
traffic(p)
p(RR, 3)
s += ticks(40) + rec(3, b"hello") + rec(3, bytes(300))
p(REJ, 0 << 8 | 2)
p(SREJ, 1 << 8 | 2)
s += ticks(200) + rec(4, b"\x01")
traffic(p, 6, 8)
s += rec(4, b"\x00\x10") + rec(5, b"\x02") + rec(5, b"\x02")
p(DISC, 3)
s += ticks(600)
seeds["unit-datagram"] = bytes(s)

s = bytearray([0x01])
q = lambda c, a, i=b"": s.extend(raw(c, a, i, "stream"))
unit_setup(q)
traffic(q)
s += rec(0, b"\xff\xff") + rec(0, stream(DATA, 6 << 16 | 2, data(6))[:9])
s += rec(0, stream(DATA, 6 << 16 | 2, data(6))) + ticks(100)
q(RNR, 3)
s += ticks(60)
q(RR, 1)
q(DM, 1)
s += ticks(20)
seeds["unit-stream"] = bytes(s)

s = bytearray([0x00])
r = lambda c, a, i=b"": s.extend(raw(c, a, i))
unit_setup(r)
traffic(r, 0, 3)
r(DATA, 5 << 16 | 2, data(5))
r(DATA, 4 << 16 | 2, data(4))
r(DATA, 3 << 16 | 2, data(3))
s += rec(0, header(RR, 0)[:3]) + rec(0, b"K" + header(RR, 0)[1:])
s += ticks(1000) + ticks(1000)
seeds["unit-datagram-raw"] = bytes(s)

s = bytearray([0x02])
p = lambda c, a, i=b"": s.extend(frame(c, a, i))
manager_setup(p)
s += rec(3, bytes(range(200))) + rec(3, b"x")
p(RR, 2 << 8 | 1)
traffic(p, 0, 3)
s += rec(5, b"\x00") + ticks(10)
p(RR, 2 << 8)
p(DM, 1)
s += ticks(15)
seeds["manager-datagram"] = bytes(s)

s = bytearray([0x09])  # stream, offer J
q = lambda c, a, i=b"": s.extend(raw(c, a, i, "stream"))
unit_setup(q, j=1)
traffic(q, 0, 11)
traffic(q, 12, 3)
q(RR, 3)
traffic(q, 11, 1)
seeds["unit-stream-srej"] = bytes(s)

s = bytearray([0x04])  # small sizes
p = lambda c, a, i=b"": s.extend(frame(c, a, i))
unit_setup(p, window=2)
p(DATA, 0 << 16 | 2, data(0, n=64))
p(DATA, 1 << 16 | 2, data(1, n=65))
s += rec(3, bytes(48)) + rec(3, bytes(49)) + rec(4, b"\x01") + ticks(100)
p(XID, 2, xid())
seeds["unit-small"] = bytes(s)

for name, blob in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(blob)
