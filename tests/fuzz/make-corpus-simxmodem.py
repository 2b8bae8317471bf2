#!/usr/bin/env python3
"""Writes the seed corpus of the loader-side fuzzer: what a loader sends the
simulated unit, in the input format of fuzz_simxmodem.cpp (a config byte, a
fault byte, then operations: a count byte below 0xF0 and that many host
bytes, 0xF0-0xF7 the modem lines, 0xF8-0xFF elapsed time)."""
import os
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus-simxmodem")
os.makedirs(out, exist_ok=True)


def host(data):
    ops = b""
    for at in range(0, len(data), 150):
        piece = data[at:at + 150]
        ops += bytes([len(piece)]) + piece
    return ops


def frame(crc, wire, block):
    f = bytes([1, wire, 255 - wire]) + block
    if crc:
        c = 0
        for b in block:
            c ^= b << 8
            for _ in range(8):
                c = ((c << 1) ^ 0x1021) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
        return f + bytes([c >> 8, c & 0xFF])
    return f + bytes([sum(block) & 0xFF])


def module(blocks):
    m = bytearray((i * 7 + i // 256) & 0xFF for i in range(128 * blocks))
    m[128:140] = b"XCfg=01:0001"
    m[148:152] = (128 * blocks).to_bytes(4, "little")
    return bytes(m)


m = module(4)
own = b"A" + frame(False, 1, m[:128]) + b"".join(frame(False, i + 1, m[128 * i:128 * i + 128]) for i in range(1, 4)) + b"\x04\x04"
arm = b"".join(frame(True, i, m[128 * i:128 * i + 128]) for i in range(1, 4)) + b"\x04"
reboot = b"A" + frame(False, 1, b"SBC=qRmS" + bytes(120))
setup = b"\rA\rAAAAAAAAAAAAT\rATI2\rAT!Z!\r\nAT~~\rATTA1\rAATL0=Data_D\r\nJ"
call = b"\xb5" * 64
dtr = bytes([0xF2, 0xF6, 0xF2, 0xF3, 0xF7, 0xF3])

seeds = {
    "own-load": bytes([2, 0]) + host(own),
    "own-faults": bytes([2, 0x49]) + host(own) + b"\xff" + host(own),
    "arm-load": bytes([3, 0]) + host(arm),
    "setup-flow": bytes([0, 0]) + host(call) + host(reboot) + b"\xf9" + host(setup) + host(own),
    "dtr-signature": bytes([4, 0]) + dtr + b"\xfa" + host(own),
    "call-unplug": bytes([8, 0]) + host(call) + b"\xff" + host(setup),
    "key-rejected": bytes([2, 3]) + host(own) + host(own),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
