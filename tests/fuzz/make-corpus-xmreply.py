#!/usr/bin/env python3
"""Seeds for fuzz_xmreply: whole dialogues as the device answers them."""
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-xmreply")
os.makedirs(here, exist_ok=True)

ACK, NAK, XON, EOT_NAK = b"\x06", b"\x15", b"\x11", b"\x15"
START = b"A\x113\x15"
DATA_BLOCKS = 11  # the target's image has 12 blocks


def pieces(*answers):
    out = b""
    for a in answers:
        out += bytes([len(a)]) + a
    return out


seeds = {
    "own-form": b"\x00" + pieces(b"", START, b"Rr", *[ACK] * DATA_BLOCKS, EOT_NAK, b"Ff\x06"),
    "arm-form": b"\x01" + pieces(b"C", *[ACK] * DATA_BLOCKS, ACK),
    "nak-then-ack": b"\x00" + pieces(b"", START, b"Rr", ACK, NAK, ACK, *[ACK] * 9, EOT_NAK, b"Ff\x06"),
    "restart": b"\x00" + pieces(b"", START, b"Rr", ACK, XON, START, b"Rr", *[ACK] * DATA_BLOCKS,
                               EOT_NAK, b"Ff\x06"),
    "prog-error": b"\x00" + pieces(b"", START, b"Rr", b"x\x00\x12\x00\x5a"),
    "dev-error": b"\x00" + pieces(b"", START, b"Rr", b"e" + bytes(20)),
    "mismatch": b"\x00" + pieces(b"", START, b"Ru\x01\x02\x03\x04\x01\x05\x03\x09"),
    "window": b"\x02" + pieces(b"", START, b"Rr", *[ACK] * DATA_BLOCKS, EOT_NAK, b"Ff\x06"),
    "reboot": b"\x04" + pieces(b"", START, b"R"),
}
# The first piece comes before any write: empty, or the ARM boot block's 'C'.
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
