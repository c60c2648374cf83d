"""Module lists and the images the image tool packs from them.

    image = pack_image(build_dir, "raspi2b", [("kernel", "/path/kernel.elf -wait"),
                                              ("ombra0", "/path/ombra0.elf")],
                       workdir, loader_opts="-maxmem=512")

A module is a (role, text) pair: the list line "role text", where text is the
file (relative to the list's directory, or absolute) and its arguments. An
image without a kernel module is packed with --allow-no-kernel. Image(path)
reads a packed image back, with the places of its module table's parts.

    pack_by_format(loader_elf, listing, image)

packs the same list as a packer that knows only the image format would:
without the project's tool, with the documented attribute keys alone.
"""

import hashlib
import os
import struct
import subprocess

from board import image_path
from records import (ELF32_EHDR, ELF32_PHDR, IMAGE_HEADER_END_WORD, IMAGE_INFO, IMAGE_INFO_MAGIC,
                     MOD_HEADER, MOD_HEADER_MAGIC, MOD_INFO, MOD_INFO_MAGIC, MOD_ROLES, PT_LOAD)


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


def pack_list(build_dir, board, listing, image, allow_no_kernel=False, quiet=False, options=(),
              elf=None):
    """Packs the board's loader (or the loader ELF `elf`) with the modules of
    an existing list file; `options` are more of pack's (--trust FILE ...)."""
    subprocess.run([os.path.join(build_dir, "ignistart-image"), "pack",
                    elf or image_path(build_dir, board, "elf"), listing, "-o", image]
                   + (["--allow-no-kernel"] if allow_no_kernel else []) + list(options),
                   check=True, stdout=subprocess.DEVNULL if quiet else None)
    return image


def pack_image(build_dir, board, modules, workdir, name="image", loader_opts="", quiet=False,
               elf=None):
    """Writes workdir/NAME.list and packs workdir/NAME.bin from it."""
    listing = os.path.join(workdir, name + ".list")
    write_list(listing, modules, loader_opts)
    no_kernel = not any(role == "kernel" for role, _ in modules)
    return pack_list(build_dir, board, listing, os.path.join(workdir, name + ".bin"),
                     no_kernel, quiet, elf=elf)


# ---- packing by the image format alone ---------------------------------------

# The attribute keys the image format documents, with values as a packer of
# its own would choose them.
DOCUMENTED_ATTRS = (
    ("q7i:PT", "rpi"), ("q7i:creation-date", "2026-01-01 00:00:00 UTC +0000"),
    ("q7i:creation-host", "packer"), ("q7i:creation-name", "A Packer"),
    ("q7i:creation-user", "packer"), ("q7i:info-url", "https://example.org/"),
    ("q7i:loadaddr", "0x1000000"), ("q7i:modification-date", "2026-01-01 00:00:00 UTC +0000"),
    ("q7i:modification-host", "packer"), ("q7i:modification-name", "A Packer"),
    ("q7i:modification-user", "packer"), ("q7i:rambase", "0x0"), ("q7i:uefi", "n"))
AREA_ALIGN, HEADER_ROOM = 0x1000, 0x180


def _align(v, a):
    return (v + a - 1) // a * a


def loaded_part(loader_elf, start, end):
    """The loader's bytes from _start to _end as the firmware loads them:
    every loadable segment's file bytes in place, zeros around them."""
    with open(loader_elf, "rb") as f:
        elf = f.read()
    out = bytearray(end - start)
    eh = ELF32_EHDR.unpack(elf)
    for i in range(eh["e_phnum"]):
        ph = ELF32_PHDR.unpack(elf, eh["e_phoff"] + i * eh["e_phentsize"])
        if ph["p_type"] == PT_LOAD and ph["p_filesz"]:
            at = ph["p_vaddr"] - start
            out[at:at + ph["p_filesz"]] = elf[ph["p_offset"]:ph["p_offset"] + ph["p_filesz"]]
    return out


def read_list(listing):
    """(loader command line, [(role, name, command line, bytes)]) of a module list."""
    loader, mods = "ignistart", []
    for line in open(listing):
        words = line.split("#")[0].split()
        if not words:
            continue
        if words[0] == "loader":
            loader = " ".join(["ignistart"] + words[1:])
            continue
        name, _, file = words[1].rpartition("=")
        name = name or os.path.basename(file)
        with open(os.path.join(os.path.dirname(listing), file), "rb") as f:
            mods.append((MOD_ROLES[words[0]], name, " ".join([name] + words[2:]), f.read()))
    return loader, mods


def pack_by_format(loader_elf, listing, image):
    """Packs the module list `listing` behind the loader `loader_elf` into
    `image`, as the image format lays an image out: the attribute block with
    the documented keys only, the table in relative mode, each payload on a
    4 KiB boundary, image_info, the end-of-image slot and the header's end
    word filled in. Nothing else: no checksum, no signature, no checks."""
    symbols = elf_symbols(loader_elf)
    start, info = symbols["_start"], symbols["image_info"] - symbols["_start"]
    loader = loaded_part(loader_elf, start, symbols["_end"])
    cmdline, mods = read_list(listing)

    area = bytearray(b"ATTR")
    for key, value in sorted(DOCUMENTED_ATTRS):
        area += bytes([0x80, len(key), len(value)]) + key.encode() + value.encode()
    area += b"\0"
    header = max(HEADER_ROOM, _align(len(area), 8))
    records = header + MOD_HEADER.size
    area += bytes(records + MOD_INFO.size * len(mods) - len(area))

    def string(text):
        at = len(area)
        area.extend(text.encode() + b"\0")
        return at

    MOD_HEADER.put(area, header, "magic", MOD_HEADER_MAGIC)
    MOD_HEADER.put(area, header, "num_mods", len(mods))
    MOD_HEADER.put(area, header, "mbi_cmdline", string(cmdline) - header)
    MOD_HEADER.put(area, header, "mods", records - header)
    for i, (role, name, line, data) in enumerate(mods):
        rec = records + i * MOD_INFO.size
        md5 = hashlib.md5(data).hexdigest()
        for field, value in (("magic", MOD_INFO_MAGIC), ("flags", role), ("size", len(data)),
                             ("size_uncompressed", len(data)), ("name", string(name) - rec),
                             ("cmdline", string(line) - rec),
                             ("md5sum_compr", string(md5) - rec),
                             ("md5sum_uncompr", string(md5) - rec)):
            MOD_INFO.put(area, rec, field, value)
    for i, (_, _, _, data) in enumerate(mods):
        rec = records + i * MOD_INFO.size
        area += bytes(_align(len(area), AREA_ALIGN) - len(area))
        MOD_INFO.put(area, rec, "start", len(area) - rec)
        area += data
    area += bytes(_align(len(area), 4) - len(area))

    area_off = _align(len(loader), AREA_ALIGN)
    end = start + area_off + len(area)
    slot = symbols.get("crt_end_bin", 0)
    for field, value in (("version", 2), ("flags", 2), ("start_of_binary", start),
                         ("end_of_binary", start + len(loader)),
                         ("module_data_start", start + area_off), ("bin_addr_end_bin", slot),
                         ("module_header", area_off + header), ("attrs", area_off)):
        IMAGE_INFO.put(loader, info, field, value)
    if slot:
        struct.pack_into("<I", loader, slot - start + 4, end)
    struct.pack_into("<I", loader, IMAGE_HEADER_END_WORD, end)
    with open(image, "wb") as f:
        f.write(loader + bytes(area_off - len(loader)) + area)
    return image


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
