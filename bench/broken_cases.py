#!/usr/bin/env python3
"""The broken-image cases of the board bench: images broken on purpose, one
per way an image can be wrong. bench/broken_case.py runs a case;
tests/bench/broken.cmake makes one CTest test of each.

    broken_cases.py                  prints the case names, one a line

An image is the standard pack of the checking kernel, ombra0, the roottask
and a text module (broken_case.pack), changed afterwards where the image tool
would refuse the fault: bytes of one payload or of the module table patched
in place, by the functions below. Every one must end in the loader's message
for it, the reboot prompt and the watchdog reset; none may hang or enter the
kernel.
"""

import dataclasses
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boot_cases  # noqa: E402
import kernel_report as kr  # noqa: E402
from records import (EI_CLASS, ELF32_EHDR, ELF32_PHDR, ELFCLASS64, EM_X86_64,  # noqa: E402
                     IMAGE_HEADER_END_WORD, IMAGE_LOAD_ADDR, KIP, MOD_INFO,
                     MOD_INFO_RELATIVE, MOD_ROLES, PT_KIP, PT_LOAD)

REC_SIZE = MOD_INFO.size
# Table order of the standard pack (broken_case.pack).
KERNEL, OMBRA0, ROOTTASK, TEXT = range(4)


def phdr_offset(elf, index):
    return (ELF32_EHDR.get(elf, 0, "e_phoff")
            + index * ELF32_EHDR.get(elf, 0, "e_phentsize"))


def patch_field(img, index, record, at, field, value):
    """A field of a record at offset `at` of module `index`'s bytes."""
    img.patch_payload(index, at + record.offset(field), record.format(field), value)


def first_load(elf):
    return next(p for p in kr.elf_entry_and_phdrs(elf)[1] if p.type == PT_LOAD and p.memsz)


# ---- the breaks -----------------------------------------------------------------
# Each takes the standard image and breaks it; it returns nothing, or the
# loader's options when it needs other ones.

def not_packed(img):
    """The loader as linked: the image tool never filled in its records."""
    shutil.copy(img.build_image, img.path)
    img.__init__(img.path)


def header_misaligned(img):
    img.info_field("module_header", img.header + 4)


def records_misaligned(img):
    img.header_field("mods", img.header_field("mods") + 4)


def empty_module(img):
    img.record_field(img.record(TEXT), "size", 0)


def one_module_too_many(img):
    """One record more than the image tool packs: the strings behind the
    records move up by one record (into the padding before the first
    payload), their offsets mended, and the new record copies the last."""
    count = img.header_field("num_mods")
    new = img.record(count)
    end = min(img.payload(i)[0] for i in range(count))
    if any(img.data[end - REC_SIZE:end]):
        raise ValueError("no room for one more module record")
    img.data[new + REC_SIZE:end] = img.data[new:end - REC_SIZE]
    img.header_field("mbi_cmdline", img.header_field("mbi_cmdline") + REC_SIZE)
    for i in range(count):
        add_to_fields(img, img.record(i), MOD_INFO_RELATIVE, REC_SIZE)
    img.data[new:new + REC_SIZE] = img.data[new - REC_SIZE:new]
    # Relative to the record, which sits one record further; its payload is
    # a page of its own at the image's end.
    add_to_fields(img, new, MOD_INFO_RELATIVE, -REC_SIZE)
    img.data += bytes(-len(img.data) % 0x1000)
    img.record_field(new, "start", len(img.data) - new)
    img.data += b"\x81" + bytes(0xfff)
    img.header_field("num_mods", count + 1)
    set_image_end(img)


def set_image_end(img):
    """The image's end, where the image tool writes it: the header's end word
    and the entry code's end-of-image slot."""
    end = IMAGE_LOAD_ADDR + len(img.data)
    struct.pack_into("<I", img.data, IMAGE_HEADER_END_WORD, end)
    slot = img.info_field("bin_addr_end_bin")
    if slot:
        struct.pack_into("<I", img.data, slot - IMAGE_LOAD_ADDR + 4, end)


def add_to_fields(img, rec, fields, delta):
    for field in fields:
        img.record_field(rec, field, img.record_field(rec, field) + delta)


def role(index, what):
    """The text module given a base role in place of the real one."""
    def take_role(img):
        img.record_field(img.record(index), "flags", MOD_ROLES["none"])
        img.record_field(img.record(TEXT), "flags", MOD_ROLES[what])
    return take_role


def elf_class(index, value):
    """The class byte of module `index`'s ELF identification."""
    def patch(img):
        img.patch_payload(index, ELF32_EHDR.offset("e_ident") + EI_CLASS, "B", value)
    return patch


def ehdr_field(index, field, value):
    """A field of module `index`'s ELF header."""
    def patch(img):
        patch_field(img, index, ELF32_EHDR, 0, field, value)
    return patch


def phdr_field(index, field, value, segment=None):
    """A field of a loadable segment's program header (the first one, or
    the program header `segment`)."""
    def patch(img):
        elf = img.payload_bytes(index)
        n = first_load(elf).index if segment is None else segment
        patch_field(img, index, ELF32_PHDR, phdr_offset(elf, n), field, value)
    return patch


def overlapping_segments(index):
    """The second loadable segment moved onto the first."""
    def patch(img):
        elf = img.payload_bytes(index)
        loads = [p for p in kr.elf_entry_and_phdrs(elf)[1] if p.type == PT_LOAD and p.memsz]
        patch_field(img, index, ELF32_PHDR, phdr_offset(elf, loads[1].index), "p_paddr",
                    loads[0].paddr)
    return patch


def kip_word(field, value):
    def patch(img):
        elf = img.payload_bytes(KERNEL)
        rec = kr.kernel_records(elf)
        seg = next(p for p in kr.elf_entry_and_phdrs(elf)[1] if p.type == PT_LOAD
                   and p.paddr <= rec.kip_paddr < p.paddr + p.filesz)
        at = seg.offset + rec.kip_paddr - seg.paddr
        patch_field(img, KERNEL, KIP, at, field, value(KIP.get(elf, at, field)))
    return patch


RAM_PLACEHOLDER = "-mem=0x0000000@0x01000000"


def ram_just_the_image(img):
    """The placeholder "-mem=" of the loader's command line made the image's
    own pages (the text keeps its length)."""
    at = img.data.find(RAM_PLACEHOLDER.encode())
    size = (len(img.data) + 0xfff) & ~0xfff
    img.data[at:at + len(RAM_PLACEHOLDER)] = b"-mem=0x%07x@0x01000000" % size


def record_field(index, field, value):
    """A field of module `index`'s record, replaced."""
    def patch(img):
        img.record_field(img.record(index), field, value(img))
    return patch


def payload_in_loader(img):
    """The text module's payload moved (by its offset) into the loader's code."""
    rec = img.record(TEXT)
    img.record_field(rec, "start", (0x100 - rec) & (2**64 - 1))


def kip_header_at(paddr):
    """The kernel's program header of kind 16 (its KIP) pointing elsewhere."""
    def patch(img):
        elf = img.payload_bytes(KERNEL)
        kip = next(p for p in kr.elf_entry_and_phdrs(elf)[1] if p.type == PT_KIP)
        patch_field(img, KERNEL, ELF32_PHDR, phdr_offset(elf, kip.index), "p_paddr", paddr)
    return patch


# ---- the cases ------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Broken:
    board: str
    mode: str
    what: str
    breaks: object            # the function that breaks the standard image
    fatal: str                # the loader's last words before the prompt...
    before: str = None        # ...right after this line
    pattern: bool = False     # fatal is a regular expression (numbers, paths)
    kernel: str = "kernel"
    loader: str = ""
    extra_modules: int = 0    # further one-byte modules in the pack
    log_lines: tuple = ()

    @property
    def name(self):
        return "broken.%s.%s.%s" % (self.board, self.mode, self.what)


SCAN = "  Scanning %s.elf"
GATHER = "\nCould not gather load section infos (%s)"
ASSERT = r"\S+:\d+: .+: Assertion `%s' failed\.\nAssertion"
REGION = r" *\[ *[0-9a-f]+, *[0-9a-f]+\] \{ *[0-9a-f]+\} .*"
DUMP = r"Regions of list '\w+'(\n%s)+" % REGION


def _cases():
    no_elf = GATHER % "no ELF executable"
    wrong_arch = GATHER % "wrong ELF architecture"
    return [
        Broken("raspi2b", "link", "not-packed", not_packed,
               "ignistart ELF file post-processing did not run"),
        Broken("raspi0", "kernel", "not-packed", not_packed,
               "ignistart ELF file post-processing did not run"),
        Broken("raspi3b", "svc", "header-misaligned", header_misaligned,
               ASSERT % re.escape("((unsigned long)mod_header & 7ul) == 0"), pattern=True),
        Broken("raspi2b", "kernel", "records-misaligned", records_misaligned,
               ASSERT % re.escape("((unsigned long)module_infos & 7ul) == 0"), pattern=True),
        # The image tool packs 124 further modules at most: 128 in all.
        Broken("raspi2b", "link", "129-modules", one_module_too_many,
               ASSERT % re.escape("mbi->mods_count <= 128"), pattern=True,
               extra_modules=124),
        # Reserving the modules builds each one's region: an empty one fails
        # that region's size check before the module information is built.
        Broken("raspi1ap", "kernel", "empty-module", empty_module,
               ASSERT % re.escape("size > 0"), pattern=True),
        # The text module in the kernel's role; it is no ELF file.
        Broken("raspi2b", "link", "kernel-not-elf", role(KERNEL, "kernel"), no_elf,
               before="  Scanning hello.txt"),
        Broken("raspi3ap", "svc", "ombra0-not-elf", role(OMBRA0, "ombra0"), no_elf,
               before="  Scanning hello.txt"),
        Broken("raspi0", "kernel", "roottask-not-elf", role(ROOTTASK, "roottask"), no_elf,
               before="  Scanning hello.txt"),
        # 64-bit, and another machine.
        Broken("raspi2b", "bios", "kernel-64bit", elf_class(KERNEL, ELFCLASS64), wrong_arch,
               before=SCAN % "kernel"),
        Broken("raspi3b", "hyp", "ombra0-not-arm", ehdr_field(OMBRA0, "e_machine", EM_X86_64),
               wrong_arch,
               before=SCAN % "ombra0"),
        Broken("raspi1ap", "kernel", "roottask-64bit", elf_class(ROOTTASK, ELFCLASS64),
               wrong_arch, before=SCAN % "roottask"),
        Broken("raspi2b", "link", "phdrs-outside-file", ehdr_field(KERNEL, "e_phoff", 0x7ffff000),
               GATHER % "ELF program header outside file", before=SCAN % "kernel"),
        Broken("raspi3ap", "hyp", "segment-outside-file",
               phdr_field(OMBRA0, "p_offset", 0x7ffff000),
               GATHER % "ELF segment outside file", before=SCAN % "ombra0"),
        Broken("raspi2b", "above", "overlapping-segments", overlapping_segments(ROOTTASK),
               r"  New region for list \S+:\t%s\n  overlaps with: +\t%s\n%s\nregion overlap"
               % (REGION, REGION, DUMP), before=SCAN % "roottask", pattern=True),
        # The kernel's first segment far above RAM.
        Broken("raspi0", "kernel", "segment-outside-ram", phdr_field(KERNEL, "p_paddr", 0x80000000),
               r"To be loaded binary region is out of memory region\.\n Binary region: "
               r"80000000 - [0-9a-f]+\n(.*\n)*Binary outside memory",
               pattern=True),
        # The position-independent kernel needs more than the board's RAM.
        Broken("raspi2b", "link", "no-ram-relocated", phdr_field(KERNEL, "p_memsz", 0x40000000),
               "Not enough free memory to load binary", before="  Scanning kernel-pic.elf",
               kernel="kernel-pic"),
        # The modules do not fit between the target address and the end of RAM.
        Broken("raspi2b", "link", "no-ram-modules", lambda img: None,
               r"fatal: could not find free RAM region for modules\n"
               r"       need [0-9a-f]+ bytes above 3bfff000\n(.*\n)*%s" % DUMP,
               loader="-modaddr 0x3bfff000", pattern=True),
        # RAM is only the image, which the loader and the modules fill to the
        # last page: no page is left for the module information.
        Broken("raspi3ap", "svc", "no-ram-mbi", ram_just_the_image,
               "fatal: could not allocate MBI memory: 4096 bytes\n",
               before="  Scanning roottask.elf", loader=RAM_PLACEHOLDER),
        # Module records, strings and payloads outside the image or RAM.
        Broken("raspi2b", "link", "too-many-records",
               lambda img: img.header_field("num_mods", 0x100000),
               r"Module table: records at [0-9a-f]+ outside the image 1000000-[0-9a-f]+",
               pattern=True),
        Broken("raspi3b", "hyp", "string-outside-image",
               record_field(OMBRA0, "name", lambda img: 0x7ff00000),
               r"Module table: string at [0-9a-f]+ outside the image 1000000-[0-9a-f]+",
               pattern=True),
        Broken("raspi3ap", "svc", "size-wraps", record_field(TEXT, "size", lambda img: 0xfffff001),
               r"Module 03 'hello.txt' lies outside the image: [0-9a-f]+, size fffff001",
               pattern=True),
        Broken("raspi2b", "all-cpus", "payload-in-loader", payload_in_loader,
               "Module 03 'hello.txt' lies outside the image: 1000100, size d"),
        Broken("raspi2b", "link", "payload-outside-ram", lambda img: None,
               r"Module 00 'kernel.elf' lies outside RAM: [0-9a-f]+, size [0-9a-f]+",
               loader="-mem=16M@0", pattern=True),
        # The kernel's entry and its KIP header point nowhere.
        Broken("raspi3b", "svc", "kernel-entry-outside", ehdr_field(KERNEL, "e_entry", 0x7ffff000),
               "Kernel entry point 7ffff000 lies outside its loaded segments"),
        Broken("raspi2b", "link", "kip-outside-ram", kip_header_at(0x80000000),
               "Kernel info page at 80000000 lies outside the kernel's loaded segments"
               " (program header of type 16)",
               before="  found kernel info page (via ELF) at 80000000"),
        # An empty .kip section: its header names address 0.
        Broken("raspi0", "kernel", "kip-header-at-0", kip_header_at(0),
               "Kernel info page at 0 lies outside the kernel's loaded segments"
               " (program header of type 16)",
               before="  found kernel info page (via ELF) at 0"),
        Broken("raspi3ap", "hyp", "modaddr-wraps", lambda img: None,
               "Bogus '-modaddr 0xfffff001' parameter\n", loader="-modaddr 0xfffff001"),
        Broken("raspi3b", "svc", "kip-version", kip_word("version", lambda v: v ^ 0x01000000),
               "cannot load kernels other than Corvex: KIP version 86004444, need 87004444"
               " (bits 16-23 free)"),
        Broken("raspi2b", "all-cpus", "kip-slots",
               kip_word("mem_info", lambda v: (v & ~0xffff) | 2),
               r"KIP memory descriptors: \d+ needed, only 2 slots \(mem_info bits 0-15\)",
               pattern=True),
        Broken("raspi0", "kernel", "kip-no-room", kip_word("mem_info", lambda v: 0),
               "KIP memory descriptors: mem_info 00000000 puts the slots at offset 0x0, inside"
               " the 344-byte KIP; bits 16-31 must give an offset of at least 0x158"),
        Broken("raspi3ap", "svc", "kernel-hyp", lambda img: None,
               "\nNo switching functionality available on this platform.\n",
               before=boot_cases.HYP_SWITCH, kernel="kernel-hyp"),
    ]


def _pi4(cases):
    """The Pi 4's run of every case, entered in the CPU mode the case names
    (SVC unless HYP), so that it stops at the same line."""
    pi4 = [dataclasses.replace(c, board="raspi4b", mode="hyp" if c.mode == "hyp" else "svc")
           for c in cases]
    # Its RAM goes on above the peripherals: the module target lies at the
    # end of the upper bank.
    return [dataclasses.replace(c, fatal=c.fatal.replace("3bfff000", "7ffff000"),
                                loader="-modaddr 0x7ffff000")
            if c.what == "no-ram-modules" else c for c in pi4]


def _moved(cases):
    """The checks against the image's end where the entry code moved the
    image first: from below, and from above over itself by every CPU."""
    named = {c.what: c for c in cases}
    return [dataclasses.replace(named["size-wraps"], board="raspi2b", mode="kernel"),
            dataclasses.replace(named["string-outside-image"], board="raspi2b",
                                mode="above-near-all"),
            dataclasses.replace(named["too-many-records"], board="raspi3b",
                                mode="hyp-below-all")]


CASES = {c.name: c for c in _cases() + _pi4(_cases()) + _moved(_cases())}


if __name__ == "__main__":
    print("\n".join(CASES))
