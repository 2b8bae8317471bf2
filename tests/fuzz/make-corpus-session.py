#!/usr/bin/env python3
"""Writes the seed corpus of the session readers' fuzzer: discovery replies
as units send them, FTDI device lists as the USB channel lists them, and the
replies and console text of a unit, each behind the selector byte of
fuzz_session.cpp."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus-session")
os.makedirs(out, exist_ok=True)

DISCOVERY, USB_LIST, REPLY, CONSOLE = 0, 1, 2, 3
TRUNCATED = 4


def seed(name, selector, payload):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([selector]) + payload)


def words(*w):
    return struct.pack("<%dI" % len(w), *w)


LOCAL = 0x0100007F  # 127.0.0.1 as the unit reports the manager
reply = "VOK_ENUM_REPLY=%u,%s,%s,USB:%u,UDP:20070:%u:%u"
seed("reply-free", DISCOVERY, (reply % (LOCAL, "KDR1-SIM", "SIM0001", 0, 0, 0)).encode())
seed("reply-ours", DISCOVERY, (reply % (LOCAL, "KDR1", "S42", 0, LOCAL, 42000)).encode())
seed("reply-udp-busy", DISCOVERY, (reply % (LOCAL, "KDR1", "S43", 0, 0x0500000A, 42007)).encode())
seed("reply-usb-busy", DISCOVERY, (reply % (LOCAL, "KDR1", "S44", 16, 0, 0)).encode())
seed("reply-hex", DISCOVERY, b"VOK_ENUM_REPLY=7F000001h,KDR1,S45,extra,USB:0x0,UDP:x:0x7F000001:0")
seed("reply-no-udp", DISCOVERY, b"VOK_ENUM_REPLY=1,KDR1,S46,USB:0")
seed("reply-truncated", DISCOVERY | TRUNCATED, (reply % (LOCAL, "K" * 400, "S", 0, 0, 0)).encode())
seed("not-a-reply", DISCOVERY, b"VOK_ENUM_REQUEST\0")

usb = [
    '2:8:VID_0403&PID_C8D2:00000021h:"KD000123":"KDR1 USB"',
    '2:8:VID_0403&PID_6001:00000022h:"A1B2C3":"FT232R USB UART"',
    '2:8:VID_0403&PID_6010:00000023h:"FT4Y":"Dual RS232-HS: A"',
    '0:0:VID_0403&PID_C8D2:00000024h:"KD000124":""',
]
seed("usb-list", USB_LIST, "\n".join(usb).encode())
seed("usb-one", USB_LIST, usb[0].encode())

name = b"System_Password\0"
seed("password-value", REPLY, name + words(1, 6) + b"kdr123")
seed("ip-settings", REPLY, words(0x33221100, 0x5544, 0x00FFFFFF, 0x0101A8C0, 0x10F))
seed("serial", REPLY, words(1001) + b"SIM0001\0")
seed("hw-version", REPLY, b"KD.01.02.03.04\0")
seed("interrog", REPLY, b"Interface Card detected: 3/12")
# An image data message for block 5 with two blocks; odd length, so the
# fuzzer expects the block it names.
seed("image-data", REPLY, struct.pack("<QI", 5, 2) + bytes(range(256)) * 4 + b"\0")

seed("console", CONSOLE, b"KDR1 boot\r\nmodule 1 ok\r\n\xffpartial li\xffne\r\n\n")
