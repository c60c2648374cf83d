#!/usr/bin/env python3
"""One boot case for CTest: pack an image with build/ignistart-image, boot it on
the emulated board and check what the loader handed over and what it printed.

    boot_case.py BUILD_DIR CASE        e.g. boot.raspi2b.link.kernel-pic

The cases are in bench/boot_cases.py. A boot that reaches the checking kernel
is checked with kernel_report.check_boot and against the loader's log: every
line in one of the loader's formats, the RAM map, the module moves against the
image's bytes, the region dump against the loaded files, the memory preset.
A fatal case must show its message, the reboot prompt, take the key, reset
the board and never enter the kernel; a silent one ("-noserial") must show
nothing and still enter the kernel, which QEMU's execution trace proves.
"""

import dataclasses
import hashlib
import os
import re
import zlib
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import (BOARDS, LINK_ADDR, PROMPT, Firmware, boot, console_uart, entry,  # noqa: E402
                   image_path)
import boot_cases  # noqa: E402
import device_tree  # noqa: E402
import kernel_report as kr  # noqa: E402
from packing import elf_symbols, pack_image  # noqa: E402
from records import IMAGE_HEADER_END_WORD, MBI_INFO, MBI_MOD  # noqa: E402

PAGE = 0x1000
KEY_PROMPT = "Q7 Ignistarter is waiting for key input to continue..."
REBOOT = "\r\n" + PROMPT + "\r\nRebooting.\r\n\r\n"


def page_up(n):
    return (n + PAGE - 1) & ~(PAGE - 1)


# ---- the image --------------------------------------------------------------

@dataclasses.dataclass
class Packed:
    image: str                   # the packed image file
    modules: list                # kr.Module_file in table order
    kernel_elf: bytes            # None without a kernel module
    kernel_cmdline: str
    ombra0_elf: bytes
    roottask_elf: bytes
    dtb: bytes = None            # the device tree the firmware passes
    firmware: Firmware = None    # what the stand-in sets up (mode "hyp")


def data_modules(workdir):
    """Two data modules: a text with arguments, and bytes that fill neither a
    page nor a word."""
    text = b"hello module\n"
    blob = b"".join(hashlib.sha256(b"%d" % i).digest() for i in range(0x2345 // 32 + 1))
    blob = blob[:0x2345]
    for name, data in (("hello.txt", text), ("blob.bin", blob)):
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    return [("none", "hello=hello.txt arg1", kr.Module_file(0, "hello arg1", text)),
            ("none", "blob.bin", kr.Module_file(0, "blob.bin", blob))]


def parking_code_range(loader_elf):
    """[start, end) of the entry code's parking loop in the linked loader."""
    symbols = elf_symbols(loader_elf)
    return symbols["cpu_bootup_code_start"], symbols["cpu_bootup_code_end"]


# The parking code's last five words: a state word per CPU, which a parked
# CPU sets to "PARK", and the release word (server/src/ARCH-arm/park.h).
PARK_WORDS = 5
PARK_PARKED = 0x4b524150


def check_parking_code(case, packed, report):
    """The parking loop after the handoff holds the bytes the image brought,
    and every CPU that entered with the boot CPU has marked itself parked."""
    got = report.one("crc")
    if got is None:
        return ["the kernel reported no checksum of the parking code"]
    with open(packed.image, "rb") as f:
        image = f.read()
    start = got["addr"] - LINK_ADDR
    code = bytearray(image[start:start + got["len"]])
    states = len(code) - 4 * PARK_WORDS
    for cpu in range(1, entry(case.board, case.mode).cpus_in):
        code[states + 4 * cpu:states + 4 * cpu + 4] = PARK_PARKED.to_bytes(4, "little")
    want = {"addr": got["addr"], "len": got["len"], "crc": zlib.crc32(code)}
    return kr._compare("parking code", want, got)


def unpad(image, loader_elf, last_size):
    """The image as the tool wrote it before it padded images to a word: it
    ends at the last payload's last byte, and so do its end words."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    end = len(data) - (-last_size % 4)
    if end == len(data):
        raise ValueError("the last payload ends on a word: nothing to unpad")
    slot = elf_symbols(loader_elf)["crt_end_bin_lsb"]
    for at in (IMAGE_HEADER_END_WORD, slot - LINK_ADDR):
        data[at:at + 4] = (LINK_ADDR + end).to_bytes(4, "little")
    with open(image, "wb") as f:
        f.write(data[:end])


def pack(case, build_dir, workdir):
    payloads = os.path.join(build_dir, "payloads")

    def payload(name):
        with open(os.path.join(payloads, name + ".elf"), "rb") as f:
            return f.read()

    entries, kernel_elf, kernel_cmdline = [], None, None
    kernel_args = case.kernel_args
    if case.parking_code:
        first, end = parking_code_range(image_path(build_dir, case.board, "elf"))
        kernel_args = ("%s kchk_crc=0x%x+0x%x" % (kernel_args, first, end - first)).strip()
    if case.hold:
        kernel_args = (kernel_args + " kchk_hold").strip()
    dtb, firmware = None, None
    if case.dtb_at is not None:
        dtb_path = os.path.join(workdir, "tree.dtb")
        dtb = device_tree.write_tree(dtb_path)
        kernel_args = ("%s kchk_crc=0x%x+0x%x" % (kernel_args, case.dtb_at, len(dtb))).strip()
        firmware = Firmware(case.firmware or Firmware.config, dtb_path, case.dtb_at)
    elif case.firmware:
        firmware = Firmware(case.firmware)
    if case.kernel:
        kernel_elf = payload(case.kernel)
        if case.options_header:
            kernel_elf = kr.with_options_header(kernel_elf, *case.options_header)
        file = case.kernel + ".elf"
        with open(os.path.join(workdir, file), "wb") as f:
            f.write(kernel_elf)
        kernel_cmdline = (file + " " + kernel_args).strip()
        entries.append(("kernel", (file + " " + kernel_args).strip(),
                        kr.Module_file(1, kernel_cmdline, kernel_elf)))
    tasks = {}
    for role, task in ((2, "ombra0"), (3, "roottask")):
        if task in case.tasks:
            tasks[task] = payload(task)
            args = " -v" if task == "roottask" else ""
            entries.append((task, os.path.join(payloads, task + ".elf") + args,
                            kr.Module_file(role, task + ".elf" + args, tasks[task])))
    data = data_modules(workdir)
    entries = data + entries if case.data_first else entries + data

    image = pack_image(build_dir, case.board, [(role, line) for role, line, _ in entries],
                       workdir, loader_opts=case.loader)
    if case.unpadded:
        unpad(image, image_path(build_dir, case.board, "elf"), len(entries[-1][2].data))
    return Packed(image, [m for _, _, m in entries], kernel_elf, kernel_cmdline,
                  tasks.get("ombra0"), tasks.get("roottask"), dtb, firmware)


def dtb_listed(case):
    return case.dtb_at is not None and "-dtb" in case.loader.split()


def internal_modules(case, packed):
    """The modules the loader adds behind the image's: the device tree with "-dtb"."""
    return [kr.Module_file(0, "dtb", packed.dtb)] if dtb_listed(case) else []


def first_pack_address(case, packed):
    """Where the packed modules begin: the target address, or the first page
    behind a device tree that lies there."""
    target = page_up(case.mod_addr)
    if packed.dtb and case.dtb_at <= target < case.dtb_at + len(packed.dtb):
        target = page_up(case.dtb_at + len(packed.dtb))
    return target


def check_device_tree(case, packed, report, console):
    """The tree reached the kernel byte for byte and shows in the region dump
    (the part behind the firmware's page 0, which is reserved anyway)."""
    want = {"addr": case.dtb_at, "len": len(packed.dtb), "crc": zlib.crc32(packed.dtb)}
    problems = kr._compare("device tree bytes", want, report.one("crc"))
    first, last = max(case.dtb_at, PAGE), case.dtb_at + len(packed.dtb) - 1
    shown = [(r.first, r.last) for r in kr.parse_region_dump(console) or []
             if (r.type, r.name) == ("Arch", "dtb")]
    return problems + kr._compare("device tree region", [(first, last)], shown)


# ---- the loader's log -------------------------------------------------------

_HEX = "[0-9a-f]+"
LOADER_FORMATS = [re.compile(p + r"\Z") for p in (
    r"",
    r"Q7 Ignistarter",
    r"  Build: #\d+ .+, \d+\.\d+\.\d+",
    re.escape(KEY_PROMPT),
    r"    \.\.\.going on\.",
    r"  Raspberry Pi Model .+, Rev 1\.\d+, \d+MB, SoC BCM\d+ \[%s\]" % _HEX,
    r"  Warranty (intact|voided), OTP reading (dis)?allowed, OTP programming (dis)?allowed, "
    r"Overvoltage (dis)?allowed",
    r"  Raspberry Model 1 .+, Rev \d+\.\d+, \d+MB",
    r"  RAM: [0-9a-f]{16} - [0-9a-f]{16}: \d+kB",
    r"  Total RAM: \d+MB",
    r"  Limiting 'RAM' region .* due to \d+ MB (size|address) limit",
    r"  Scanning \S+",
    r"  WARNING: No (ombra0|roottask) module specified -- setup might not boot!",
    r"  WARNING: ignoring '-maxmem=\S*': not a decimal number of MiB",
    r"  Moving up to \d+ modules behind %s" % _HEX,
    r"  moving module \d{2,3} \{ %s-%s \} -> \{ %s-%s \} \[\d+\]" % ((_HEX,) * 4),
    r"  Loading \S+( \(offset [+-]0x%s\))?" % _HEX,
    r"  find kernel info page\.\.\.",
    r"  found kernel info page( \(via ELF\))? at %s" % _HEX,
    re.escape(boot_cases.HYP_SWITCH),
    re.escape(boot_cases.HYP_SWITCH_BACK),
    r"Regions of list 'regions'",
    r"  found kernel options \(via ELF\) at %s" % _HEX,
    r"  assuming kernel options directly following the KIP\.",
    r"Presetting memory +%s - +%s to '0x%s'" % ((_HEX,) * 3),
    r"Warning: -utest_opts= argument too long for feature placeholder\. Truncated to fit\.",
    r"  (Ombra0|Roottask) config +ip:[0-9a-f]{8} sp:[0-9a-f]{8}",
    r"  Starting kernel \S+ at [0-9a-f]{8}",
    r"  Caches stay off: .+",
    re.escape(PROMPT),
    r"Rebooting\.",
)] + [kr._REGION_LINE]
# Lines that only some boots print: exactly those a case names must appear.
OPTIONAL = re.compile(r"WARNING|Warning|Limiting|Dropping|HYP")


def loader_lines(console):
    """The loader's part of the console (up to the kernel's first line)."""
    at = console.find(kr.TAG)
    return console[:at if at >= 0 else len(console)]


def check_line_formats(text, fatal=None):
    problems = []
    if re.search(r"(?<!\r)\n", text):
        problems.append("a line end of the loader is not CR LF")
    allowed = set((fatal or "").split("\n"))
    for line in text.split("\r\n")[:-1]:
        if line not in allowed and not any(f.match(line) for f in LOADER_FORMATS):
            problems.append("loader line in no known format: %r" % line)
    return problems


def check_optional_lines(text, case, before=None):
    named = ((before or "") + "\n" + (case.fatal or "")).split("\n")
    expected = list(case.log_lines) + [line for line in named if OPTIONAL.search(line)]
    printed = sorted(line for line in text.split("\r\n") if OPTIONAL.search(line))
    return kr._compare("warnings and mode-switch lines", sorted(expected), printed)


def in_order(text, lines):
    """Each line in turn, after the one before it."""
    at, problems = 0, []
    for line in lines:
        found = text.find("\r\n" + line + "\r\n", max(0, at - 2))
        if found < 0:
            elsewhere = ("\r\n" + line + "\r\n") in text
            problems.append("the log lacks %r%s" % (line, " (in this place)" if elsewhere else ""))
        else:
            at = found + len(line) + 4
    return problems


def ram_lines(banks):
    total = sum(last - first + 1 for first, last in banks)
    return (["  RAM: %016x - %016x: %dkB" % (f, l, (l - f + 1) >> 10) for f, l in banks]
            + ["  Total RAM: %dMB" % (total >> 20)])


def offset_text(offset):
    if not offset:
        return ""
    return " (offset %s0x%x)" % (("-", -offset & 0xFFFFFFFF) if offset & 0x80000000
                                 else ("+", offset))


def mbi_order(modules):
    """Table indices in the order of the module information's entries."""
    return ([i for i, m in enumerate(modules) if 1 <= m.role <= 3]
            + [i for i, m in enumerate(modules) if not 1 <= m.role <= 3])


def check_module_moves(console, packed, report, target):
    """Every module moved once, from where the image holds its bytes to the
    place its module entry names; all back to back from `target`, in table
    order."""
    with open(packed.image, "rb") as f:
        image = f.read()
    entries = dict(zip(mbi_order(packed.modules), report.all("mod")))
    moves = {}
    for m in re.finditer(r"^  moving module (\d\d) \{ (%s)-(%s) \} -> \{ (%s)-(%s) \} \[(\d+)\]\r$"
                         % ((_HEX,) * 4), console, re.M):
        i = int(m.group(1))
        if i in moves:
            return ["module %d moved twice" % i]
        moves[i] = [int(g, 16) for g in m.groups()[1:5]] + [int(m.group(6))]
    problems = []
    for i, mod in enumerate(packed.modules):
        size = len(mod.data)
        if i not in moves:
            problems.append("no move of module %d (%s)" % (i, mod.cmdline))
            continue
        src, src_last, dst, dst_last, printed = moves[i]
        problems += kr._compare("module %d move size" % i, size, printed)
        problems += kr._compare("module %d move source end" % i, src + size - 1, src_last)
        problems += kr._compare("module %d move target end" % i, dst + size - 1, dst_last)
        problems += kr._compare("module %d target" % i, target, dst)
        at = src - LINK_ADDR
        if image[at:at + size] != mod.data:
            problems.append("module %d moved from %x, where the image does not hold it" % (i, src))
        if i in entries:
            problems += kr._compare("module %d entry start vs its move" % i, dst,
                                    entries[i]["start"])
        target += page_up(size)
    return problems


def _segments(elf, offset=0):
    return [((p + offset) & 0xFFFFFFFF, (p + offset + size - 1) & 0xFFFFFFFF)
            for _, p, size, _ in kr.load_segments(elf)]


def _covered(first, last, spans):
    """[first, last] covered by the union of the inclusive spans."""
    for a, b in sorted(spans):
        if a <= first <= b:
            first = b + 1
            if first > last:
                return True
    return False


def check_region_dump(console, packed, report, ram, kernel_offset):
    """Every region of the loader's last dump is explained by what the boot
    placed, inside RAM and apart from the others; every loaded segment, data
    module and the module information lies in its region."""
    regions = kr.parse_region_dump(console)
    if regions is None:
        return ["the log has no dump of the reserved regions"]
    mbi = report.one("mbi") or {}
    mods = report.all("mod")
    # The image's modules: the loader's own ones behind them lie elsewhere.
    data = [(m["start"], m["end"] - 1) for m in mods[:len(packed.modules)]
            if not 1 <= m["flags"] <= 3]
    owned = {}          # (type, name) -> the spans that region kind must cover
    for kind, name, elf, offset in (("Kern", None, packed.kernel_elf, kernel_offset),
                                    ("Ombra0", "ombra0.elf", packed.ombra0_elf, 0),
                                    ("Root", "roottask.elf", packed.roottask_elf, 0)):
        if elf is not None:
            name = name or packed.kernel_cmdline.split()[0]
            owned[(kind, name)] = _segments(elf, offset)
    if "addr" in mbi:
        strings = [(m["cmdaddr"], m["cmdaddr"] + len(m.get("cmdline", ""))) for m in mods]
        last = mbi["addr"] + MBI_INFO.size + MBI_MOD.size * len(mods) - 1
        owned[("Root", "mbi_rt")] = [(mbi["addr"], last)] + strings
    owned[("Root", "Module")] = data
    problems = []
    for key, spans in owned.items():
        mine = [(r.first, r.last) for r in regions if (r.type, r.name) == key]
        for first, last in spans:
            if not _covered(first, last, mine):
                problems.append("[%x, %x] is not in a %s region %s" % ((first, last) + key))
    loader = [r for r in regions if (r.type, r.name) == ("Boot", "ignistart")]
    sources = [int(a, 16) for a in re.findall(r"moving module \d\d \{ (%s)" % _HEX, console)]
    payloads = min(sources, default=0)
    problems += kr._compare("loader regions", 1, len(loader))
    for r in regions:
        key = (r.type, r.name)
        if key in owned:
            # Neighbours of one kind merge when they meet in a page.
            pages = [(a & ~(PAGE - 1), b | (PAGE - 1)) for a, b in owned[key]]
            if not _covered(r.first, r.last, pages):
                problems.append("region %s holds more than %s" % (r, key[1]))
        elif key == ("Boot", "ignistart"):
            problems += kr._compare("loader region start", LINK_ADDR, r.first)
        elif key in (("Root", "cpu_boot"), ("Boot", "modinfo")):
            if not loader or not loader[0].first <= r.first <= r.last < payloads:
                problems.append("region %s is not inside the image before its modules" % (r,))
        elif key == ("Arch", "mpspin"):
            problems += kr._compare("firmware spin page", (0, PAGE - 1), (r.first, r.last))
        elif key == ("Arch", "dtb") and packed.dtb:
            pass                # check_device_tree

        else:
            problems.append("unexplained region %s" % (r,))
        if not any(a <= r.first and r.last <= b for a, b in ram):
            problems.append("region %s is not inside one RAM bank" % (r,))
    ordered = [r for r in regions if r.name != "cpu_boot"]
    for a, b in zip(ordered, ordered[1:]):
        if b.first <= a.last:
            problems.append("regions overlap: %s and %s" % (a, b))
    return problems


def preset_lines(console, ram, fill, mem_end=kr.MEM_END):
    """The ranges the memory preset must announce: all RAM up to mem_end
    outside the reserved regions, in address order."""
    # In address order; a region inside another (the parking code inside the
    # loader's image) adds nothing.
    regions = sorted(kr.parse_region_dump(console) or [], key=lambda r: (r.first, -r.last))
    lines = []

    def fill_range(begin, end):
        lines.append("Presetting memory %16x - %16x to '0x%x'" % (begin, end, fill))

    for first, last in ram:
        if mem_end < first:
            continue
        begin, end = first, min(last, mem_end)
        for r in regions:
            if r.last < begin:
                continue
            if end < r.first:
                break
            if begin < r.first:
                fill_range(begin, r.first - 1)
            begin = r.last + 1
        if begin <= end:
            fill_range(begin, end)
    return lines


def expected_log(case, packed, report, console, kernel_offset):
    """The loader's lines that every boot of this case prints, in order."""
    lines = ([KEY_PROMPT, "    ...going on."] if case.wait_key else []) + ["Q7 Ignistarter"]
    lines += ram_lines(case.expected_ram)
    names = {"kernel": packed.kernel_cmdline.split()[0], "ombra0": "ombra0.elf",
             "roottask": "roottask.elf"}
    present = ["kernel"] + [t for t in ("ombra0", "roottask") if t in case.tasks]
    lines += ["  Scanning " + names[t] for t in present]
    lines += ["  Moving up to %d modules behind %x"
              % (len(packed.modules), page_up(case.mod_addr))]
    lines += ["  Loading %s%s" % (names["kernel"], offset_text(kernel_offset)),
              "  find kernel info page..."]
    lines += ["  Loading " + names[t] for t in present[1:]]
    lines += ["Regions of list 'regions'"]
    if case.preset is not None:
        lines += preset_lines(console, case.expected_ram, case.preset)
    mode = report.one("mode")
    entry = mode["entry"] if mode else 0
    lines += ["  Starting kernel %s at %08x" % (names["kernel"], entry)]
    return lines


def check_kernel_place(packed, kernel_offset):
    """A kernel linked over the loader moves as a whole to a 2 MiB boundary;
    any other kernel stays where it was linked."""
    if not kr.is_relocatable(packed.kernel_elf):
        return kr._compare("kernel load offset", 0, kernel_offset)
    if not kernel_offset or kernel_offset % 0x200000:
        return ["relocated kernel: offset %#x is not a non-zero multiple of 2 MiB"
                % kernel_offset]
    return []


# ---- the three ends of a boot ------------------------------------------------

def check_kernel_boot(case, packed, r):
    console = r.console
    report = kr.parse_report(console)
    inputs = kr.Boot_inputs(case.board, packed.kernel_elf, packed.kernel_cmdline,
                            packed.modules, packed.ombra0_elf, packed.roottask_elf,
                            mode=case.cpu_mode, mod_addr=page_up(case.mod_addr),
                            preset=case.preset, internal=internal_modules(case, packed),
                            uart=console_uart(case.board, packed.firmware))
    problems = kr.check_boot(console, inputs)
    if report.one("mode") is None:
        return problems
    offset = kr.kernel_offset(report, packed.kernel_elf)
    log = loader_lines(console)
    problems += kr._compare("RAM map", case.expected_ram, kr.parse_ram_map(console))
    problems += check_line_formats(log)
    problems += check_optional_lines(log, case)
    problems += in_order(log, expected_log(case, packed, report, console, offset))
    problems += check_module_moves(log, packed, report, first_pack_address(case, packed))
    problems += check_region_dump(log, packed, report, case.expected_ram, offset)
    problems += check_kernel_place(packed, offset)
    if case.wake:
        problems += kr._compare("woken CPU", {"cpu": 1, "ok": 1}, report.one("wake"))
    if case.parking_code:
        problems += check_parking_code(case, packed, report)
    if packed.dtb:
        problems += check_device_tree(case, packed, report, log)
    if case.hyp_state:
        problems += kr._compare("CNTV_CTL", {"ctl": 0}, report.one("cntv"))
        problems += kr._compare("HVC", {"back": 1, "regs": 1}, report.one("hvc"))
    return problems


def check_cpus(case, r, build_dir):
    """Where every CPU is once the kernel holds: those that entered the image
    with the boot CPU in the loader's parking code, in the mode they came in;
    the others where the board keeps them."""
    if r.cpus is None:
        return ["the kernel did not hold, so the CPUs were not read"]
    return cpu_problems(case, r.cpus, build_dir)


def cpu_problems(case, cpus, build_dir):
    board, how = BOARDS[case.board], entry(case.board, case.mode)
    first, end = parking_code_range(image_path(build_dir, case.board, "elf"))
    entry_mode = 0x1A if how.el == "hyp" else 0x13
    problems = kr._compare("CPUs read", list(range(board.cpus)), [c.index for c in cpus])
    for cpu in cpus[1:]:
        if cpu.index < how.cpus_in:
            if cpu.aarch64 or not first <= cpu.pc < end:
                problems.append("CPU %d is at %x, not in the parking code [%x, %x)"
                                % (cpu.index, cpu.pc, first, end))
            elif cpu.mode != entry_mode:
                problems.append("CPU %d parked in mode %x, entered in %x"
                                % (cpu.index, cpu.mode, entry_mode))
        else:
            low, high = how.where_others_wait()
            if not low <= cpu.pc < high:
                problems.append("CPU %d, which did not enter the image, is at %x, not in "
                                "[%x, %x)" % (cpu.index, cpu.pc, low, high))
            elif how.standin and (cpu.aarch64 or cpu.mode != 0x1A):
                problems.append("CPU %d waits in the firmware's stub, but not in HYP mode"
                                % cpu.index)
    return problems


def trace_args(workdir, entry):
    """QEMU logs each execution of the kernel's first instruction."""
    return ["-d", "exec,nochain", "-dfilter", "0x%x+4" % entry,
            "-D", os.path.join(workdir, "trace.log")]


def kernel_entered(workdir):
    path = os.path.join(workdir, "trace.log")
    if not os.path.exists(path):
        return False
    with open(path, errors="replace") as f:
        return any(line.startswith("Trace ") for line in f)


def check_silent_boot(case, r, workdir):
    problems = kr._compare("console", "", r.console)
    if not kernel_entered(workdir):
        problems.append("the kernel was never entered")
    return problems


def check_fatal_boot(case, packed, r, workdir):
    console = r.console
    before = case.before
    if case.options_header:
        rec = kr.kernel_records(packed.kernel_elf)
        case = dataclasses.replace(case, fatal=case.fatal % dict(magic=case.options_header[0],
                                                                 at=rec.kopts_paddr))
    if case.options_header and before is None:
        before = ("  found kernel options (via ELF) at %x" % rec.kopts_paddr if rec.kopts_via_elf
                  else "  assuming kernel options directly following the KIP.")
    tail = ((before + "\n" if before else "") + case.fatal + "\n").replace("\n", "\r\n") + REBOOT
    if case.no_key:
        # Without a key the loader stays at its prompt.
        tail = tail[:-len(REBOOT)] + "\r\n" + PROMPT + "\r\n"
    problems = []
    if not console.endswith(tail):
        problems.append("the console does not end with\n  %r\nbut with\n  %r"
                        % (tail, console[-len(tail) - 40:]))
    elif not before and console[:-len(tail)] and not console[:-len(tail)].endswith("\r\n"):
        problems.append("the message does not start a line")
    problems += check_line_formats(console, case.fatal)
    problems += check_optional_lines(console, case, before)
    if kr.TAG in console or "  Starting kernel" in console:
        problems.append("the loader started the kernel")
    if kernel_entered(workdir):
        problems.append("the kernel's entry was executed")
    return problems


def run(case, build_dir):
    with tempfile.TemporaryDirectory(prefix="boot-") as workdir:
        packed = pack(case, build_dir, workdir)
        keys = (([(KEY_PROMPT, "k")] if case.wait_key else [])
                + ([] if case.no_key else [(PROMPT, "x")]))
        entry = kr.elf_entry_and_phdrs(packed.kernel_elf)[0] if packed.kernel_elf else 0x100000
        extra = trace_args(workdir, entry) if case.fatal or case.silent else []
        r = boot(case.board, packed.image, case.mode, keys=keys,
                 timeout=3.0 if case.no_key else 40.0,
                 build_dir=build_dir, extra_args=extra,
                 hold=kr.TAG + "hold" if case.hold else None,
                 settled=lambda cpus: not cpu_problems(case, cpus, build_dir),
                 firmware=packed.firmware)
        problems = []
        if case.hold:
            problems += check_cpus(case, r, build_dir)
        elif case.no_key:
            if not r.timed_out:
                problems.append("the loader reset the board without a key")
        else:
            problems += r.end_problems()
        if case.fatal:
            problems += check_fatal_boot(case, packed, r, workdir)
        elif case.silent:
            problems += check_silent_boot(case, r, workdir)
        else:
            problems += check_kernel_boot(case, packed, r)
        return problems, r


def case_main(argv, cases, run_case, usage):
    """`argv` = [program, BUILD_DIR, NAME]: runs that case and reports it."""
    if len(argv) != 3 or argv[2] not in cases:
        print(usage.strip(), file=sys.stderr)
        return 2
    case = cases[argv[2]]
    problems, r = run_case(case, os.path.abspath(argv[1]))
    if problems:
        print("FAIL %s:\n  %s\n%s" % (case.name, "\n  ".join(problems), r.log()))
        return 1
    print("ok %s" % case.name)
    return 0


if __name__ == "__main__":
    sys.exit(case_main(sys.argv, boot_cases.CASES, run, __doc__))
