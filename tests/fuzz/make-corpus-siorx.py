#!/usr/bin/env python3
"""Writes the seed corpus of the SIO receive fuzzer: streams a remote COM
port server might send, in the input format of fuzz_siorx.cpp (a split
seed, then the stream)."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus-siorx")
os.makedirs(out, exist_ok=True)


def frame(kind, payload=b""):
    return b"\x10" + kind + struct.pack("<H", len(payload)) + payload


def header(kind, length):
    return b"\x10" + kind + struct.pack("<H", length)


seeds = {
    "data": frame(b"D", b"AT\r\nOK\r\n"),
    "data-dle": frame(b"D", b"\x10\x10\x10X") + frame(b"D", b"\x10"),
    "error-status": frame(b"E", struct.pack("<I", 2) + b"Cannot open COM1\r\n")
    + frame(b"S", struct.pack("<I", 0x30)),
    "short-frames": frame(b"E", b"ab") + frame(b"S", b"\x01") + frame(b"D", b"ok"),
    "bad-lengths": header(b"D", 0) + header(b"D", 5121) + b"junk" + frame(b"D", b"x"),
    "longest": frame(b"D", bytes(range(256)) * 20),
    "control-echo": frame(b"O", struct.pack("<II", 0, 1152)) + frame(b"R", b"D\x01\x00\x00"),
    "cut": frame(b"D", b"abcdef")[:7],
}
for i, (name, stream) in enumerate(sorted(seeds.items())):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([i * 37 & 0xFF]) + stream)
