#!/usr/bin/env python3
"""Writes the seed corpus of the XMI fuzzer: sessions made of real packets
from the unit, in the record format of fuzz_xmi.cpp."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus-xmi")
os.makedirs(out, exist_ok=True)


def sid(text):
    v = 0
    for c in text:
        v = v << 8 | ord(c)
    return v


XMIA, KDRM, CONA, KDRL, IPA = (sid(s) for s in ("XmiA", "KdrM", "ConA", "KdrL", "IpA"))


def packet(sender, seq, cls, fn, arg=0, data=b"", reply=0):
    return struct.pack("<IHBBHHI", sender, 0, seq, reply, cls, fn, arg) + data


def words(*w):
    return struct.pack("<%dI" % len(w), *w)


def record(p):
    return struct.pack("<H", len(p)) + p


def kd_id(version=1, ports=12, mask=0xFFF):
    w = [0] * 57
    w[0], w[1], w[2], w[3] = version, 21, ports, 3
    w[4], w[5] = mask & 0xFFFFFFFF, mask >> 32
    w[46], w[47] = 1, 77
    b = bytearray(words(*w))
    b[24:30] = b"Device"
    b[104:108] = b"Boot"
    return bytes(b)


def main_task(seq, fn, arg=0, data=b""):
    return packet(KDRM, seq, 11, fn, arg, data)


session = [
    packet(XMIA, 1, 2, 1, 1, reply=1),
    packet(XMIA, 2, 4, 100, 0x101, reply=2),
    packet(CONA, 1, 2, 1, 1),
    packet(CONA, 2, 0x55, 1, 0, b"ConAcp ready\r\n"),
    packet(XMIA, 3, 4, 1, 0, b"KD.01.02.03.04\0"),
    packet(XMIA, 4, 4, 3, 1234, words(1234) + b"SN0001234\0"),
    packet(XMIA, 5, 4, 20, 0x0100A8C0, words(0x44332211, 0x6655, 0x00FFFFFF, 0x0101A8C0, 0x10F)),
    packet(KDRL, 1, 11, 100, 0x00030001),
    packet(IPA, 1, 6, 1, 0x0F),
    main_task(2, 1, 0, kd_id()),
    main_task(3, 6, 0, words(*range(21))),
    main_task(4, 7, 0xFFFFFFFF, words(8, 0xF0, 0x0F, 0)),
    main_task(5, 7, 5, words(8, 0xAA, 0x55, 0)),
    main_task(6, 11, 0xFFFF0003, b"Master\0"),
    main_task(7, 11, 0x00020001, b"Copying"),
    main_task(8, 12, 2, b"Page text\0"),
    main_task(9, 13, 150),
    main_task(10, 14, 1),
    main_task(11, 15, 0, words(75, 12, 80)),
    main_task(12, 16, 0xFFFFFFFF, words(1008000, 0, 4, 0, 16, 63, 1000)),
    main_task(13, 16, 0, words(0, 0, 5, 0, 0, 0, 0)),
    main_task(14, 17, 0, struct.pack("<QI", 0, 2) + bytes(1024)),
    main_task(15, 17, 5),
    main_task(16, 9, 3),
    main_task(17, 10, 0, struct.pack("<Q", 0xFFF)),
    main_task(18, 8, 0, b"log line"),
    main_task(19, 5),
    main_task(20, 14, 3),
]

seeds = {
    "session": session,
    "before-id": [main_task(1, 7, 3, words(8, 1, 2, 3)), main_task(2, 11, 0x10001, b"x"),
                  main_task(3, 12, 1, b"y"), main_task(4, 10, 0, bytes(8))],
    "bad-id": [main_task(1, 1, 0, kd_id(version=2)), main_task(2, 1, 0, kd_id(ports=61, mask=(1 << 64) - 1)),
               main_task(3, 1, 0, kd_id()[:100])],
    "short": [packet(XMIA, 1, 2, 1)[:12], packet(XMIA, 1, 2, 1)[:3], b"", main_task(1, 16, 0, words(1, 2))],
    "numbering": [packet(XMIA, s, 4, 1) for s in (1, 2, 5, 6, 1, 255, 0, 1)]
                 + [packet(XMIA, 1, 2, 1, 1)],
    "image": [main_task(1, 17, 1, struct.pack("<QI", 8, 3) + bytes(1536)),
              main_task(2, 17, 0, struct.pack("<QI", 8, 3) + bytes(1535)),
              main_task(3, 17, 0, struct.pack("<QI", 8, 0x800000))],
    "unknown": [packet(sid("Qwer"), 1, 11, 1), main_task(1, 0), main_task(2, 18), main_task(3, 4)],
}

for name, packets in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"".join(record(p) for p in packets))
