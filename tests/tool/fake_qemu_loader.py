#!/usr/bin/env python3
"""Stands in for QEMU in the tests of `run --send`, linked as qemu-system-arm
on PATH: the console is its stdin and stdout, where it plays a loader that
asks for an image. It takes the image and prints its size and MD5, or, with
FAKE_LOADER=refuse, refuses it and goes on; either way it then ends with
status 0, as QEMU does when the board resets.
"""

import hashlib
import os
import re
import struct
import sys
import zlib

HEADER = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "server", "src",
                      "serial_boot_proto.h")


def say(text):
    sys.stdout.buffer.write(text)
    sys.stdout.buffer.flush()


def read(n):
    data = sys.stdin.buffer.read(n)
    if len(data) != n:
        sys.exit("fake loader: the console closed")
    return data


def main():
    with open(HEADER) as f:
        announce = re.search(r'#define SERIAL_BOOT_ANNOUNCE "([^"]*)"', f.read()).group(1)
    say(b"Ignistart loader\r\n  " + announce.encode() + b" (3 s)\r\n")
    offer = read(32)
    magic, version, size = struct.unpack_from("<III", offer)
    md5 = offer[12:28]
    crc = struct.unpack_from("<I", offer, 28)[0]
    if magic != 0x42533751 or version != 1 or crc != zlib.crc32(offer[:28]):
        sys.exit("fake loader: a garbled offer")
    if os.environ.get("FAKE_LOADER") == "refuse":
        say(b"NQ7 serial boot: too large for RAM\r\nKCHK own modules\r\n")
        return 0
    say(b"A")
    image = b""
    while len(image) < size:
        block = read(min(1024, size - len(image)) + 4)
        if zlib.crc32(block[:-4]) != struct.unpack("<I", block[-4:])[0]:
            say(b"R")
            continue
        image += block[:-4]
        say(b"K")
    say(b"D" if hashlib.md5(image).digest() == md5 else b"M")
    say(b"KCHK got %d bytes md5 %s\r\n" % (len(image), hashlib.md5(image).hexdigest().encode()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
