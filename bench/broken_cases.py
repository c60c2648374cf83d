#!/usr/bin/env python3
"""Images broken on purpose, one per way an image can be wrong, booted on the
emulated boards. Every one must end in the loader's message for it, the
reboot prompt and the watchdog reset; none may hang or enter the kernel.

    broken_cases.py                  prints the case names, one a line
    broken_cases.py BUILD_DIR CASE   boots one case (broken.<board>.<mode>.<what>)

An image is a normal pack of the checking kernel, ombra0, the roottask and a
text module, changed afterwards where the image tool would refuse the fault:
bytes of one payload or of the module table patched in place. The run and
the checks are bench/boot_case.py's fatal path.
"""

import dataclasses
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board as bench  # noqa: E402
import boot_case  # noqa: E402
import boot_cases  # noqa: E402
import kernel_report as kr  # noqa: E402
import plan_case  # noqa: E402

IMAGE_INFO_MAGIC = b"<< Orvo Ignistart Image Info >>\0"
HDR_SIZE, REC_SIZE = 56, 96
LOAD_ADDR, IMAGE_END_WORD = 0x01000000, 0x2c
PT_LOAD, PT_DYNAMIC = 1, 2
ROLES = {"kernel": 1, "ombra0": 2, "roottask": 3, "none": 0}
# Table order of the standard pack.
KERNEL, OMBRA0, ROOTTASK, TEXT = range(4)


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

    def info_field(self, offset, value=None):
        if value is not None:
            struct.pack_into("<Q", self.data, self.info + offset, value)
        return struct.unpack_from("<Q", self.data, self.info + offset)[0]

    @property
    def header(self):             # offsets are from the image's first byte
        return self.info_field(80)

    def header_field(self, fmt, offset, value=None):
        at = self.header + offset
        if value is not None:
            struct.pack_into(fmt, self.data, at, value)
        return struct.unpack_from(fmt, self.data, at)[0]

    def record(self, i):
        return self.header + self.header_field("<Q", 48) + i * REC_SIZE

    def payload(self, i):
        """File offset and size of module i's bytes."""
        rec = self.record(i)
        start, size = struct.unpack_from("<QI", self.data, rec + 40)
        return rec + start, size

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


def pack(build_dir, board, workdir, kernel="kernel", loader="", extra=()):
    """The standard image: kernel, ombra0, roottask and one text module, plus
    `extra` further (name, bytes) modules."""
    payloads = os.path.join(build_dir, "payloads")
    text = os.path.join(workdir, "hello.txt")
    with open(text, "wb") as f:
        f.write(b"hello module\n")
    lines = ["loader %s" % loader] if loader else []
    lines += ["kernel %s/%s.elf" % (payloads, kernel),
              "ombra0 %s/ombra0.elf" % payloads,
              "roottask %s/roottask.elf" % payloads,
              "none %s" % text]
    for name, data in extra:
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
        lines.append("none %s" % os.path.join(workdir, name))
    listing = os.path.join(workdir, "modules.list")
    with open(listing, "w") as f:
        f.write("\n".join(lines) + "\n")
    image = os.path.join(workdir, "image.bin")
    subprocess.run([os.path.join(build_dir, "ignistart-image"), "pack",
                    bench.image_path(build_dir, board, "elf"), listing, "-o", image],
                   check=True)
    return Image(image)


def phdr_offset(elf, index):
    phoff, = struct.unpack_from("<I", elf, 28)
    phentsize, = struct.unpack_from("<H", elf, 42)
    return phoff + index * phentsize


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
    img.info_field(80, img.header + 4)


def records_misaligned(img):
    img.header_field("<Q", 48, img.header_field("<Q", 48) + 4)


def empty_module(img):
    struct.pack_into("<I", img.data, img.record(TEXT) + 48, 0)


def one_module_too_many(img):
    """One record more than the image tool packs: the strings behind the
    records move up by one record (into the padding before the first
    payload), their offsets mended, and the new record copies the last."""
    count = img.header_field("<I", 32)
    new = img.record(count)
    end = min(img.payload(i)[0] for i in range(count))
    if any(img.data[end - REC_SIZE:end]):
        raise ValueError("no room for one more module record")
    img.data[new + REC_SIZE:end] = img.data[new:end - REC_SIZE]
    img.header_field("<Q", 40, img.header_field("<Q", 40) + REC_SIZE)
    for i in range(count):
        add_to_fields(img, img.record(i), (56, 64, 72, 80), REC_SIZE)
    img.data[new:new + REC_SIZE] = img.data[new - REC_SIZE:new]
    # Relative to the record, which sits one record further; its payload is
    # a page of its own at the image's end.
    add_to_fields(img, new, (56, 64, 72, 80), -REC_SIZE)
    img.data += bytes(-len(img.data) % 0x1000)
    struct.pack_into("<Q", img.data, new + 40, len(img.data) - new)
    img.data += b"\x81" + bytes(0xfff)
    img.header_field("<I", 32, count + 1)
    set_image_end(img)


def set_image_end(img):
    """The image's end, where the image tool writes it: the header's end word
    and the entry code's end-of-image slot."""
    end = LOAD_ADDR + len(img.data)
    struct.pack_into("<I", img.data, IMAGE_END_WORD, end)
    slot = img.info_field(72)
    if slot:
        struct.pack_into("<I", img.data, slot - LOAD_ADDR + 4, end)


def add_to_fields(img, rec, fields, delta):
    for field in fields:
        v, = struct.unpack_from("<Q", img.data, rec + field)
        struct.pack_into("<Q", img.data, rec + field, v + delta)


def role(index, what):
    """The text module given a base role in place of the real one."""
    def take_role(img):
        struct.pack_into("<Q", img.data, img.record(index) + 32, 0)
        struct.pack_into("<Q", img.data, img.record(TEXT) + 32, ROLES[what])
    return take_role


def elf_bytes(index, offset, fmt, *values):
    def patch(img):
        img.patch_payload(index, offset, fmt, *values)
    return patch


def phdr_field(index, field_offset, value, segment=None):
    """A field of a loadable segment's program header (the first one, or
    the program header `segment`)."""
    def patch(img):
        elf = img.payload_bytes(index)
        n = first_load(elf).index if segment is None else segment
        img.patch_payload(index, phdr_offset(elf, n) + field_offset, "<I", value)
    return patch


def overlapping_segments(index):
    """The second loadable segment moved onto the first."""
    def patch(img):
        elf = img.payload_bytes(index)
        loads = [p for p in kr.elf_entry_and_phdrs(elf)[1] if p.type == PT_LOAD and p.memsz]
        img.patch_payload(index, phdr_offset(elf, loads[1].index) + 12, "<I", loads[0].paddr)
    return patch


def kip_word(field_offset, value):
    def patch(img):
        elf = img.payload_bytes(KERNEL)
        rec = kr.kernel_records(elf)
        seg = next(p for p in kr.elf_entry_and_phdrs(elf)[1] if p.type == PT_LOAD
                   and p.paddr <= rec.kip_paddr < p.paddr + p.filesz)
        at = seg.offset + rec.kip_paddr - seg.paddr + field_offset
        old, = struct.unpack_from("<I", elf, at)
        img.patch_payload(KERNEL, at, "<I", value(old))
    return patch


RAM_PLACEHOLDER = "-mem=0x0000000@0x01000000"


def ram_just_the_image(img):
    """The placeholder "-mem=" of the loader's command line made the image's
    own pages (the text keeps its length)."""
    at = img.data.find(RAM_PLACEHOLDER.encode())
    size = (len(img.data) + 0xfff) & ~0xfff
    img.data[at:at + len(RAM_PLACEHOLDER)] = b"-mem=0x%07x@0x01000000" % size


def record_field(index, offset, fmt, value):
    """A field of module `index`'s record, replaced."""
    def patch(img):
        struct.pack_into(fmt, img.data, img.record(index) + offset, value(img))
    return patch


def payload_in_loader(img):
    """The text module's payload moved (by its offset) into the loader's code."""
    rec = img.record(TEXT)
    struct.pack_into("<Q", img.data, rec + 40, (0x100 - rec) & (2**64 - 1))


def kip_header_at(paddr):
    """The kernel's program header of kind 16 (its KIP) pointing elsewhere."""
    def patch(img):
        elf = img.payload_bytes(KERNEL)
        kip = next(p for p in kr.elf_entry_and_phdrs(elf)[1] if p.type == 16)
        img.patch_payload(KERNEL, phdr_offset(elf, kip.index) + 12, "<I", paddr)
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
        Broken("raspi2b", "bios", "kernel-64bit", elf_bytes(KERNEL, 4, "B", 2), wrong_arch,
               before=SCAN % "kernel"),
        Broken("raspi3b", "hyp", "ombra0-not-arm", elf_bytes(OMBRA0, 18, "<H", 62), wrong_arch,
               before=SCAN % "ombra0"),
        Broken("raspi1ap", "kernel", "roottask-64bit", elf_bytes(ROOTTASK, 4, "B", 2),
               wrong_arch, before=SCAN % "roottask"),
        Broken("raspi2b", "link", "phdrs-outside-file", elf_bytes(KERNEL, 28, "<I", 0x7ffff000),
               GATHER % "ELF program header outside file", before=SCAN % "kernel"),
        Broken("raspi3ap", "hyp", "segment-outside-file", phdr_field(OMBRA0, 4, 0x7ffff000),
               GATHER % "ELF segment outside file", before=SCAN % "ombra0"),
        Broken("raspi2b", "above", "overlapping-segments", overlapping_segments(ROOTTASK),
               r"  New region for list \S+:\t%s\n  overlaps with: +\t%s\n%s\nregion overlap"
               % (REGION, REGION, DUMP), before=SCAN % "roottask", pattern=True),
        # The kernel's first segment far above RAM.
        Broken("raspi0", "kernel", "segment-outside-ram", phdr_field(KERNEL, 12, 0x80000000),
               r"To be loaded binary region is out of memory region\.\n Binary region: "
               r"80000000 - [0-9a-f]+\n(.*\n)*Binary outside memory",
               pattern=True),
        # The position-independent kernel needs more than the board's RAM.
        Broken("raspi2b", "link", "no-ram-relocated", phdr_field(KERNEL, 20, 0x40000000),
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
               lambda img: img.header_field("<I", 32, 0x100000),
               r"Module table: records at [0-9a-f]+ outside the image 1000000-[0-9a-f]+",
               pattern=True),
        Broken("raspi3b", "hyp", "string-outside-image",
               record_field(OMBRA0, 56, "<Q", lambda img: 0x7ff00000),
               r"Module table: string at [0-9a-f]+ outside the image 1000000-[0-9a-f]+",
               pattern=True),
        Broken("raspi3ap", "svc", "size-wraps", record_field(TEXT, 48, "<I", lambda img: 0xfffff001),
               r"Module 03 'hello.txt' lies outside the image: [0-9a-f]+, size fffff001",
               pattern=True),
        Broken("raspi2b", "all-cpus", "payload-in-loader", payload_in_loader,
               "Module 03 'hello.txt' lies outside the image: 1000100, size d"),
        Broken("raspi2b", "link", "payload-outside-ram", lambda img: None,
               r"Module 00 'kernel.elf' lies outside RAM: [0-9a-f]+, size [0-9a-f]+",
               loader="-mem=16M@0", pattern=True),
        # The kernel's entry and its KIP header point nowhere.
        Broken("raspi3b", "svc", "kernel-entry-outside", elf_bytes(KERNEL, 24, "<I", 0x7ffff000),
               "Kernel entry point 7ffff000 lies outside its loaded segments"),
        Broken("raspi2b", "link", "kip-outside-ram", kip_header_at(0x80000000),
               "Kernel info page at 80000000 lies outside RAM",
               before="  found kernel info page (via ELF) at 80000000"),
        Broken("raspi3ap", "hyp", "modaddr-wraps", lambda img: None,
               "Bogus '-modaddr 0xfffff001' parameter\n", loader="-modaddr 0xfffff001"),
        Broken("raspi3b", "svc", "kip-version", kip_word(4, lambda v: v ^ 0x01000000),
               "cannot load kernels other than Corvex: KIP version 86004444, need 87004444"
               " (bits 16-23 free)"),
        Broken("raspi2b", "all-cpus", "kip-slots", kip_word(84, lambda v: (v & ~0xffff) | 2),
               r"KIP memory descriptors: \d+ needed, only 2 slots \(mem_info bits 0-15\)",
               pattern=True),
        Broken("raspi0", "kernel", "kip-no-room", kip_word(84, lambda v: 0),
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


# ---- the run --------------------------------------------------------------------

def fatal_text(case, console):
    """The message the console must end with: the case's own text, or for a
    pattern the text that matches it in front of the reboot prompt."""
    if not case.pattern:
        return case.fatal
    text = console.replace("\r\n", "\n")
    m = re.search("(%s)\n%s\\Z" % (case.fatal, re.escape(boot_case.REBOOT.replace("\r\n", "\n"))),
                  text)
    return m.group(1) if m else case.fatal


def run(case, build_dir):
    with tempfile.TemporaryDirectory(prefix="broken-") as workdir:
        extra = [("m%03d" % i, b"%c" % (i & 0xff)) for i in range(case.extra_modules)]
        img = pack(build_dir, case.board, workdir, case.kernel, case.loader, extra)
        kernel_elf = img.payload_bytes(KERNEL)
        img.build_image = bench.image_path(build_dir, case.board, "bin")
        case.breaks(img)
        img.save()
        # A kernel linked over the loader runs wherever the loader would move
        # it: the console alone tells that it was not started.
        entry = kr.elf_entry_and_phdrs(kernel_elf)[0]
        trace = [] if kr.is_relocatable(kernel_elf) else boot_case.trace_args(workdir, entry)
        r = bench.boot(case.board, img.path, case.mode, timeout=40.0, build_dir=build_dir,
                       extra_args=trace)
        problems = []
        if r.timed_out:
            problems.append("did not end: no reset within the time limit")
        elif r.status != 0:
            problems.append("QEMU ended with status %s" % r.status)
        checked = boot_cases.Case(case.board, case.mode, case.what,
                                  fatal=fatal_text(case, r.console), before=case.before,
                                  log_lines=case.log_lines)
        packed = boot_case.Packed(img.path, [], kernel_elf, None, None, None)
        problems += boot_case.check_fatal_boot(checked, packed, r, workdir)
        problems += check_plan(build_dir, case, img.path, r.console)
        return problems, r


def check_plan(build_dir, case, image, console):
    """`ignistart-image plan` foresees the very stop the board came to."""
    status, planned, err = plan_case.plan(build_dir, image, case.board, case.mode)
    if status != 3:
        return ["plan ended with status %d, not the stop: %s" % (status, err.strip())]
    d = plan_case.diff(planned, plan_case.board_lines(console))
    return ["plan and board differ at " + d] if d else []


def main(argv):
    if len(argv) == 1:
        print("\n".join(CASES))
        return 0
    return boot_case.case_main(argv, CASES, run, __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
