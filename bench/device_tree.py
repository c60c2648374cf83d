"""A small flattened device tree for the bench, written byte by byte: the
header (big-endian words), an empty memory reservation map, one root node
with a "compatible" text and a property of bytes that differ from each other
(so that any change shows in a checksum), and the strings.

    make_tree(size)      bytes of a valid tree of at least `size` bytes
    write_tree(path, size)
"""

import struct

MAGIC = 0xd00dfeed
HEADER = struct.Struct(">10I")   # magic .. size_dt_struct
BEGIN_NODE, END_NODE, PROP, END = 1, 2, 3, 9
VERSION, LAST_COMPATIBLE = 17, 16
# Larger than the 3840 bytes between 0x100 and the end of page 0: a tree at
# 0x100, where old firmware put it, runs past that page.
DEFAULT_SIZE = 0x1400


def _pad4(data):
    return data + b"\0" * (-len(data) % 4)


def make_tree(size=DEFAULT_SIZE):
    strings = b"compatible\0bench,bytes\0"
    compatible = b"raspberrypi,bench\0"
    fixed = HEADER.size + 16 + 8 + 12 + len(_pad4(compatible)) + 12 + 4 + 4 + len(strings)
    blob = bytes((i * 37 + 11) & 0xff for i in range(max(4, size - fixed)))
    dt_struct = (struct.pack(">I", BEGIN_NODE) + _pad4(b"\0")
                 + struct.pack(">III", PROP, len(compatible), 0) + _pad4(compatible)
                 + struct.pack(">III", PROP, len(blob), len("compatible") + 1) + _pad4(blob)
                 + struct.pack(">II", END_NODE, END))
    off_rsvmap = HEADER.size
    off_struct = off_rsvmap + 16
    off_strings = off_struct + len(dt_struct)
    total = off_strings + len(strings)
    header = HEADER.pack(MAGIC, total, off_struct, off_strings, off_rsvmap, VERSION,
                         LAST_COMPATIBLE, 0, len(strings), len(dt_struct))
    return header + b"\0" * 16 + dt_struct + strings


def write_tree(path, size=DEFAULT_SIZE):
    data = make_tree(size)
    with open(path, "wb") as f:
        f.write(data)
    return data
