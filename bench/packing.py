"""Module lists and the images the image tool packs from them.

    image = pack_image(build_dir, "raspi2b", [("kernel", "/path/kernel.elf -wait"),
                                              ("ombra0", "/path/ombra0.elf")],
                       workdir, loader_opts="-maxmem=512")

A module is a (role, text) pair: the list line "role text", where text is the
file (relative to the list's directory, or absolute) and its arguments. An
image without a kernel module is packed with --allow-no-kernel. Image(path)
reads a packed image back, with the places of its module table's parts.
"""

import os
import struct
import subprocess

from board import image_path
from records import IMAGE_INFO, IMAGE_INFO_MAGIC, MOD_HEADER, MOD_INFO


def payload(build_dir, name):
    """A program of the build's payloads directory (name with its suffix)."""
    return os.path.join(os.path.abspath(build_dir), "payloads", name)


def elf_symbols(elf):
    """{name: value} of an ELF file's symbols, as arm-none-eabi-nm lists them."""
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True,
                         text=True).stdout
    return {name: int(value, 16) for value, _, name in
            (line.split() for line in out.splitlines() if len(line.split()) == 3)}


def write_list(path, modules, loader_opts=""):
    with open(path, "w") as f:
        if loader_opts:
            f.write("loader %s\n" % loader_opts)
        f.writelines("%s %s\n" % (role, text) for role, text in modules)


def pack_list(build_dir, board, listing, image, allow_no_kernel=False, quiet=False, elf=None):
    """Packs the board's loader (or the loader ELF `elf`) with the modules of
    an existing list file."""
    subprocess.run([os.path.join(build_dir, "ignistart-image"), "pack",
                    elf or image_path(build_dir, board, "elf"), listing, "-o", image]
                   + (["--allow-no-kernel"] if allow_no_kernel else []),
                   check=True, stdout=subprocess.DEVNULL if quiet else None)
    return image


def pack_image(build_dir, board, modules, workdir, name="image", loader_opts="", quiet=False,
               elf=None):
    """Writes workdir/NAME.list and packs workdir/NAME.bin from it."""
    listing = os.path.join(workdir, name + ".list")
    write_list(listing, modules, loader_opts)
    no_kernel = not any(role == "kernel" for role, _ in modules)
    return pack_list(build_dir, board, listing, os.path.join(workdir, name + ".bin"),
                     no_kernel, quiet, elf)


# ---- the module table of a packed image ----------------------------------------

class Image:
    """A packed image as bytes, with the places of its table's parts."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        self.info = self.data.find(IMAGE_INFO_MAGIC)
        if self.info < 0:
            raise ValueError("%s has no image description record" % path)

    def info_field(self, field, value=None):
        if value is not None:
            IMAGE_INFO.put(self.data, self.info, field, value)
        return IMAGE_INFO.get(self.data, self.info, field)

    @property
    def header(self):             # offsets are from the image's first byte
        return self.info_field("module_header")

    def header_field(self, field, value=None):
        if value is not None:
            MOD_HEADER.put(self.data, self.header, field, value)
        return MOD_HEADER.get(self.data, self.header, field)

    def record(self, i):
        """File offset of module i's record."""
        return self.header + self.header_field("mods") + i * MOD_INFO.size

    def record_field(self, rec, field, value=None):
        """A field of the record at file offset rec."""
        if value is not None:
            MOD_INFO.put(self.data, rec, field, value)
        return MOD_INFO.get(self.data, rec, field)

    def payload(self, i):
        """File offset and size of module i's bytes."""
        rec = self.record(i)
        return rec + self.record_field(rec, "start"), self.record_field(rec, "size")

    def patch_payload(self, i, offset, fmt, *values):
        at, size = self.payload(i)
        if offset + struct.calcsize(fmt) > size:
            raise ValueError("patch past the end of module %d" % i)
        struct.pack_into(fmt, self.data, at + offset, *values)

    def payload_bytes(self, i):
        at, size = self.payload(i)
        return bytes(self.data[at:at + size])

    def save(self):
        with open(self.path, "wb") as f:
            f.write(self.data)
