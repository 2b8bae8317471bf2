#!/usr/bin/env python3
"""A stand-in for the unit's internal device loader in its own start form,
for bench/xload-vs-sx.sh: it serves one end of a pseudo-terminal pair, echoes
the loader's 'A' with XON, its version digit and NAK, answers the control
block with 'R' and 'r', acknowledges every 132-byte block (sum checked),
answers the first EOT with NAK and the second with 'F', 'f', ACK, and writes
what it took to a file. Replaced by the simulated unit where it has the
loader side.

    xload-device.py TTY OUTPUT
"""
import os
import sys
import termios
import time
import tty

SOH, EOT, ACK, NAK, XON = 0x01, 0x04, 0x06, 0x15, 0x11


def main():
    path, output = sys.argv[1], sys.argv[2]
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    buf = bytearray()
    frames = []
    eots = 0
    frame_count = 0
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buf += chunk
        while buf:
            b = buf[0]
            if b == SOH:
                if len(buf) < 132:
                    break
                frame = bytes(buf[:132])
                del buf[:132]
                data = frame[3:131]
                if (sum(data) & 0xFF) != frame[131] or frame[1] ^ frame[2] != 0xFF:
                    os.write(fd, bytes([NAK]))
                    continue
                if frame_count == 0:
                    os.write(fd, b"Rr")
                else:
                    os.write(fd, bytes([ACK]))
                frames.append((frame[1], data))
                frame_count += 1
                continue
            del buf[0]
            if b == ord("A"):
                os.write(fd, b"A\x113\x15")
            elif b == EOT:
                eots += 1
                if eots == 1:
                    os.write(fd, bytes([NAK]))
                else:
                    os.write(fd, b"Ff\x06")
                    with open(output, "wb") as f:
                        for _, data in frames:
                            f.write(data)
                    # Stay a while: a terminal closed at once may drop the
                    # answer before the loader has read it.
                    time.sleep(2)
                    return


if __name__ == "__main__":
    main()
