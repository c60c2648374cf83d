"""The checking kernel's report: parsed out of a console log, and checked
against values computed from the files that went into the image.

The kernel (payloads/kernel) writes one item per line:

    KCHK <item>[=<hex>] key=<hex> ... [textkey=<text up to the line end>]

Numbers are hexadecimal without prefix; texts escape bytes outside
0x20..0x7e and the backslash as \\xNN.

    report = parse_report(console)
    problems = check_segments(report, "ombra0", open("ombra0.elf", "rb").read())

Every check_* function returns a list of problems, empty when all is well,
each naming what differs and both values.
"""

import dataclasses
import re
import struct
import zlib

from board import BOARDS
from records import (ELF32_EHDR, ELF32_PHDR, KIP, KIP_MAGIC, KOPTS, KOPTS_MAGIC,
                     KOPTS_VERSION, MBI_INFO, MBI_MOD, PT_DYNAMIC, PT_KIP, PT_KOPTS, PT_LOAD)

TAG = "KCHK "
# Keys whose value is a text that runs to the end of the line.
TEXT_KEYS = ("name", "cmdline", "kmon_cmd", "utest")
# Keys whose value is a single word, not a number.
WORD_KEYS = ("error", "task")

KIP_SIZE = KIP.size
KOPTS_SIZE = KOPTS.size
PAGE = 0x1000
MEM_END = 0xBD000000
DEFAULT_MOD_ADDR = 0x01100000
UTEST_PREFIX = b"utest_opts="

CPU_KEYS = ("midr", "ctr", "tcmtr", "tlbtr", "mpidr", "revidr", "pfr0", "pfr1",
            "dfr0", "afr0", "mmfr0", "mmfr1", "mmfr2", "mmfr3",
            "isar0", "isar1", "isar2", "isar3", "isar4", "isar5")

F_NOSERIAL = 0x4
F_UART = 0x700000          # baud, base and irq, set by the platform


# ---- parsing the log --------------------------------------------------------

def unescape(text):
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), text)


def parse_line(line):
    """'KCHK mod i=0 start=100 cmdline=a b' -> ('mod', {'i': 0, ..., 'cmdline': 'a b'})."""
    body = line[len(TAG):]
    fields = {}
    item, _, rest = body.partition(" ")
    if "=" in item:                      # "mode=13", "utest=<text>"
        item, _, value = item.partition("=")
        rest = value + (" " + rest if rest else "") if item in TEXT_KEYS else rest
        fields[item] = unescape(rest) if item in TEXT_KEYS else int(value, 16)
        if item in TEXT_KEYS:
            return item, fields
    while rest:
        token, _, tail = rest.partition(" ")
        key, _, value = token.partition("=")
        if key in TEXT_KEYS:
            fields[key] = unescape(rest[len(key) + 1:])
            break
        fields[key] = unescape(value) if key in WORD_KEYS else int(value, 16)
        rest = tail
    return item, fields


@dataclasses.dataclass
class Report:
    lines: list          # (item, fields) in the order the kernel wrote them

    def all(self, item):
        return [f for i, f in self.lines if i == item]

    def one(self, item):
        found = self.all(item)
        return found[0] if len(found) == 1 else None

    @property
    def done(self):
        return bool(self.all("done"))


def parse_report(console):
    """The kernel's lines of a console log (other lines are the loader's)."""
    lines = []
    for raw in console.splitlines():
        line = raw.rstrip("\r")
        at = line.find(TAG)
        if at == 0:
            lines.append(parse_line(line))
    return Report(lines)


def parse_ram_map(console):
    """The RAM banks the loader printed: [(first, last)]."""
    return [(int(a, 16), int(b, 16)) for a, b in
            re.findall(r"^  RAM: ([0-9a-f]{16}) - ([0-9a-f]{16}): \d+kB\r?$", console, re.M)]


@dataclasses.dataclass(frozen=True)
class Region:
    first: int
    last: int
    type: str            # as the loader prints it: Kern, Ombra0, Boot, ...
    name: str


_REGION_LINE = re.compile(
    r"^ +\[ *([0-9a-f]+), *([0-9a-f]+)\] \{ *([0-9a-f]+)\} (.{6}) ?(.*?)\r?$")


def parse_region_dump(console, list_name="regions"):
    """The last dump of a region list: [Region], in the order printed."""
    heading = "Regions of list '%s'" % list_name
    at = console.rfind(heading)
    if at < 0:
        return None
    regions = []
    for line in console[at:].splitlines()[1:]:
        m = _REGION_LINE.match(line)
        if not m:
            break
        regions.append(Region(int(m.group(1), 16), int(m.group(2), 16),
                              m.group(4).strip(), m.group(5)))
    return regions


# ---- the input files ----------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Phdr:
    index: int
    type: int
    offset: int
    paddr: int
    filesz: int
    memsz: int


def elf_entry_and_phdrs(data):
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ValueError("not a 32-bit little-endian ELF file")
    ehdr = ELF32_EHDR.unpack(data)
    phdrs = []
    for i in range(ehdr["e_phnum"]):
        p = ELF32_PHDR.unpack(data, ehdr["e_phoff"] + i * ehdr["e_phentsize"])
        phdrs.append(Phdr(i, p["p_type"], p["p_offset"], p["p_paddr"], p["p_filesz"],
                          p["p_memsz"]))
    return ehdr["e_entry"], phdrs


def load_segments(data):
    """[(index, paddr, memsz, crc)] of the loadable segments with memory: the
    checksum of the file bytes followed by the zero fill."""
    _, phdrs = elf_entry_and_phdrs(data)
    return [(p.index, p.paddr, p.memsz,
             zlib.crc32(data[p.offset:p.offset + p.filesz] + bytes(p.memsz - p.filesz)))
            for p in phdrs if p.type == PT_LOAD and p.memsz]


def is_relocatable(data):
    return any(p.type == PT_DYNAMIC for p in elf_entry_and_phdrs(data)[1])


def _file_bytes_at(data, phdrs, paddr, size):
    for p in phdrs:
        if p.type == PT_LOAD and p.paddr <= paddr and paddr + size <= p.paddr + p.filesz:
            at = p.offset + paddr - p.paddr
            return data[at:at + size]
    raise ValueError("no file bytes at %x" % paddr)


@dataclasses.dataclass
class Kernel_records:
    kip_paddr: int
    kopts_paddr: int
    kip_via_elf: bool
    kopts_via_elf: bool
    kip: bytes           # the KIP's page as the file has it
    kopts: bytes


def kernel_records(data):
    """Where the kernel file keeps its KIP and options record, found the way
    the loader finds them: program headers 16 and 17, else a scan for the
    KIP magic at page starts with the options record on the next page."""
    _, phdrs = elf_entry_and_phdrs(data)
    by_type = {p.type: p for p in reversed(phdrs)}
    kip = by_type[PT_KIP].paddr if PT_KIP in by_type else None
    if kip is None:
        kip = next(a for p in phdrs if p.type == PT_LOAD
                   for a in range((p.paddr + PAGE - 1) & ~(PAGE - 1), p.paddr + p.filesz, PAGE)
                   if _file_bytes_at(data, phdrs, a, 4) == struct.pack("<I", KIP_MAGIC))
    kopts = (by_type[PT_KOPTS].paddr if PT_KOPTS in by_type
             else (kip + KIP_SIZE + PAGE - 1) & ~(PAGE - 1))
    return Kernel_records(kip, kopts, PT_KIP in by_type, PT_KOPTS in by_type,
                          _file_bytes_at(data, phdrs, kip, PAGE),
                          _file_bytes_at(data, phdrs, kopts, KOPTS_SIZE))


def with_options_header(data, magic=KOPTS_MAGIC, version=KOPTS_VERSION):
    """A copy of a kernel file whose options record starts with other words:
    the kernels for the loader's "Could not find kernel options page" and
    options-version panics."""
    rec = kernel_records(data)
    _, phdrs = elf_entry_and_phdrs(data)
    p = next(p for p in phdrs if p.type == PT_LOAD
             and p.paddr <= rec.kopts_paddr < p.paddr + p.filesz)
    out = bytearray(data)
    at = p.offset + rec.kopts_paddr - p.paddr
    KOPTS.put(out, at, "magic", magic)
    KOPTS.put(out, at, "version", version)
    return bytes(out)


def kopts_fields(raw):
    """An options record's bytes in the report's keys."""
    r = KOPTS.unpack(raw)
    spin, base = r["core_spin_addr"], r["uart.base_address"]
    return dict(magic=r["magic"], version=r["version"], flags=r["flags"],
                kmemsize=r["kmemsize"], tbuf=r["tbuf_entries"], outbuf=r["out_buf"],
                core_spin=spin & 0xFFFFFFFF, core_spin_hi=spin >> 32,
                uart_variant=r["uart.variant"], uart_base=base & 0xFFFFFFFF,
                uart_base_hi=base >> 32, uart_baud=r["uart.baud"], uart_irq=r["uart.irqno"],
                uart_shift=r["uart.reg_shift"], uart_type=r["uart.access_type"],
                uart_base_baud=r["uart.base_baud"],
                kmon_cmd=r["kmon_cmd"].split(b"\0")[0].decode("latin-1"))


def kip_features(kip_page):
    """The feature strings after the version text, as bytes."""
    strings = kip_page[16 * KIP.get(kip_page, 0, "offset_version_strings"):]
    parts = strings.split(b"\0")
    features = []
    for s in parts[1:]:
        if not s:
            break
        features.append(s)
    return features


# ---- the loader's part, modelled from the loader's documented behaviour ------

def _strtol(text):
    """C strtol(text, 0) on a 32-bit long, as an unsigned 32-bit result."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)(0[xX](?=[0-9a-fA-F])[0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)?",
                 text)
    digits = m.group(2)
    if not digits:
        return 0
    if digits[:2].lower() == "0x":
        value = int(digits[2:], 16)
    elif digits.startswith("0"):
        value = int(digits, 8)
    else:
        value = int(digits)
    value = -value if m.group(1) == "-" else value
    value = max(-2**31, min(2**31 - 1, value))
    return value & 0xFFFFFFFF


BOOLEAN_OPTS = ((" -wait", 0x1), (" -serial_esc", 0x2), (" -noserial", 0x4),
                (" -noscreen", 0x8), (" -esc", 0x10), (" -nokmon", 0x20), (" -nohlt", 0x80),
                (" -apic", 0x100), (" -loadcnt", 0x200), (" -watchdog", 0x400),
                (" -irq0", 0x2000), (" -nosfn", 0x8000), (" -kmon_never_stop", 0x10000))
UNSIGNED_OPTS = ((" -kmemsize", 0x20000, "kmemsize"), (" -tbuf_entries", 0x40000, "tbuf"),
                 (" -out_buf", 0x80000, "outbuf"))


def kcmdline_parse(cmdline, opts):
    """The record after the loader parsed the kernel command line into it."""
    opts = dict(opts)
    for pattern, flag in BOOLEAN_OPTS:
        if pattern in cmdline:
            opts["flags"] |= flag
    for pattern, flag, key in UNSIGNED_OPTS:
        at = cmdline.find(pattern)
        end = at + len(pattern)
        if at >= 0 and cmdline[end:end + 1] in (" ", "="):
            opts["flags"] |= flag
            opts[key] = _strtol(cmdline[end + 1:])
    at = cmdline.find(" -kmon_cmd")
    end = at + len(" -kmon_cmd")
    if at >= 0 and cmdline[end:end + 1] in (" ", "="):
        opts["flags"] |= 0x800000
        opts["kmon_cmd"] = cmdline[end + 1:].split(" ")[0][:127]
    return opts


def expected_kopts(kernel_elf, kernel_cmdline, board, loader_noserial=False, uart=None):
    opts = kopts_fields(kernel_records(kernel_elf).kopts)
    opts = kcmdline_parse(kernel_cmdline or "", opts)
    opts.update(uart or BOARDS[board].uart)
    opts["flags"] |= F_UART | (F_NOSERIAL if loader_noserial else 0)
    return opts


def expected_placeholders(kernel_elf, kernel_cmdline):
    """The texts of the "utest_opts=" placeholders after the loader filled them."""
    m = re.search(r"-utest_opts=([^\0\s]*)", kernel_cmdline or "")
    result = []
    for feature in kip_features(kernel_records(kernel_elf).kip):
        if not feature.startswith(UTEST_PREFIX):
            continue
        room = feature[len(UTEST_PREFIX):]
        if m:
            value = m.group(1).encode("latin-1")[:len(room)]
            room = value + room[len(value):]
        result.append(room.decode("latin-1"))
    return result


# Region types as printed -> (descriptor type, takes the region's sub-type).
_DESC_TYPES = {"Kern": (2, False), "Ombra0": (3, False), "Root": (14, True),
               "Arch": (15, True), "Info": (13, True)}
_NO_DESC = ("Gap", "Boot", "Ram")


def region_subtype(region):
    """The dump does not show sub-types. Root regions carry 7 (roottask
    segments, packed modules, the MBI) except the CPU parking code; the
    platform's Arch and Info ranges carry 0."""
    return 0 if region.type != "Root" or region.name == "cpu_boot" else 7


def expected_descriptors(ram, regions):
    """[(l, h)] the loader writes: RAM banks shrunk to whole KiB, reserved
    regions widened to whole KiB."""
    descs = []
    for first, last in ram:
        descs.append((((first + 0x3FF) & ~0x3FF | 1) & 0xFFFFFFFF,
                      ((((last + 1) & ~0x3FF) - 1) | 0x3FF) & 0xFFFFFFFF))
    for r in regions:
        if r.type in _NO_DESC:
            continue
        kind, with_sub = _DESC_TYPES.get(r.type, (2, False))
        sub = region_subtype(r) if with_sub else 0
        descs.append((((r.first & ~0x3FF) | kind | ((sub << 4) & 0xF0)) & 0xFFFFFFFF,
                      (r.last | 0x3FF) & 0xFFFFFFFF))
    return descs


# ---- checks ----------------------------------------------------------------

def _compare(what, expected, actual):
    return [] if expected == actual else ["%s: expected %s, got %s" % (
        what, _show(expected), _show(actual))]


def _show(v):
    return "%#x" % v if isinstance(v, int) else repr(v)


def _need(report, item):
    found = report.one(item)
    return found, ([] if found is not None else ["no single '%s' line in the report" % item])


def kernel_offset(report, kernel_elf):
    """How far the loader moved the kernel: its entry as run minus e_entry."""
    mode = report.one("mode")
    return (mode["entry"] - elf_entry_and_phdrs(kernel_elf)[0]) & 0xFFFFFFFF


def check_mode(report, mode=0x13):
    """CPU mode at entry, a working caller's stack, zeroed .bss, a complete report."""
    m, problems = _need(report, "mode")
    if m is None:
        return problems
    problems += _compare("CPU mode", mode, m["mode"])
    problems += _compare("caller's stack usable (sp=%#x)" % m["sp"], 1, m["sp_ok"])
    problems += _compare("kernel .bss zero at entry", 1, m["bss_ok"])
    if not report.done:
        problems.append("the report has no 'done' line")
    return problems


def check_kip(report, kernel_elf, ombra0_elf=None, roottask_elf=None, platform="rpi"):
    k, problems = _need(report, "kip")
    if k is None or report.one("mode") is None:
        return problems or ["no 'mode' line in the report"]
    rec = kernel_records(kernel_elf)
    magic, version = KIP.get(rec.kip, 0, "magic"), KIP.get(rec.kip, 0, "version")
    file = {key: KIP.get(rec.kip, 0, key) for key in ("ombra0_esp", "root_esp", "mem_info")}
    problems += _compare("KIP address", (rec.kip_paddr + kernel_offset(report, kernel_elf))
                         & 0xFFFFFFFF, k["addr"])
    problems += _compare("KIP magic", magic, k["magic"])
    problems += _compare("KIP version", version, k["version"])
    for key, value in file.items():
        problems += _compare("KIP " + key, value, k[key])
    problems += _compare("KIP platform name", platform, k["name"])
    mbi = report.one("mbi")
    if mbi is not None:
        problems += _compare("KIP user_ptr vs MBI", mbi["addr"], k["user_ptr"])
    for key, elf in (("ombra0_eip", ombra0_elf), ("root_eip", roottask_elf)):
        if elf is not None:
            problems += _compare("KIP " + key, elf_entry_and_phdrs(elf)[0], k[key])
    return problems


def check_cpu(report, kernel_elf):
    """The loader's CPU identification in the KIP against the registers the
    kernel reads itself; fields the loader leaves keep the file's values."""
    kip, live = report.one("cpu"), report.one("cpulive")
    if kip is None or live is None:
        return ["no 'cpu'/'cpulive' lines in the report"]
    defaults = KIP.get(kernel_records(kernel_elf).kip, 0, "platform_info.arch.cpuinfo")
    arm1176 = (live["midr"] >> 4) & 0xFFF == 0xB76
    cpuid_scheme = (live["midr"] >> 16) & 0xF > 6
    problems = []
    for i, key in enumerate(CPU_KEYS):
        if arm1176 and key in ("mpidr", "revidr"):
            continue           # not readable on this core
        expected = live[key] if i < 6 or cpuid_scheme else defaults[i]
        problems += _compare("KIP cpuinfo " + key, expected, kip[key])
    return problems


def check_descriptors(report, console):
    """The KIP's memory descriptors against the loader's RAM map and its last
    dump of the reserved regions."""
    ram, regions = parse_ram_map(console), parse_region_dump(console)
    if not ram or regions is None:
        return ["the log has no RAM map or region dump"]
    expected = expected_descriptors(ram, regions)
    actual = {d["i"]: (d["l"], d["h"]) for d in report.all("desc")}
    problems = []
    for i, (l, h) in enumerate(expected):
        problems += _compare("descriptor %d" % i, "l=%x h=%x" % (l, h),
                             "l=%x h=%x" % actual[i] if i in actual else None)
    for i in sorted(set(actual) - set(range(len(expected)))):
        problems.append("descriptor %d not expected: l=%x h=%x" % ((i,) + actual[i]))
    return problems


@dataclasses.dataclass(frozen=True)
class Module_file:
    role: int            # 1 kernel, 2 ombra0, 3 roottask, other values as packed
    cmdline: str         # None when the module has none
    data: bytes


def check_modules(report, modules, released_roles=(), internal=()):
    """Every module entry, in MBI order (base modules first, each group in table
    order, then the loader's internal modules), with its size, role, command
    line and a checksum of its bytes. Modules of the roles in released_roles
    may have been overwritten: the loader frees the files it loaded from (a
    memory preset then fills them)."""
    mbi, problems = _need(report, "mbi")
    if mbi is None:
        return problems
    order = ([m for m in modules if 1 <= m.role <= 3]
             + [m for m in modules if not 1 <= m.role <= 3] + list(internal))
    entries = report.all("mod")
    problems += _compare("module count", len(order), mbi.get("count"))
    problems += _compare("first module entry", mbi["addr"] + MBI_INFO.size, mbi.get("mods_addr"))
    for i, (m, e) in enumerate(zip(order, entries)):
        what = "module %d (%s)" % (i, m.cmdline)
        problems += _compare(what + " role", m.role, e["flags"])
        problems += _compare(what + " size", len(m.data), e["end"] - e["start"])
        if m.role not in released_roles:
            problems += _compare(what + " crc", zlib.crc32(m.data), e.get("crc"))
        problems += _compare(what + " command line", m.cmdline, e.get("cmdline"))
        if "high" in e or "error" in e:
            problems.append("%s: %s" % (what, e))
    return problems


def check_segments(report, task, elf, offset=0):
    """Each loadable segment of ombra0 or the roottask at its destination."""
    t = next((f for f in report.all("elf") if f.get("task") == task), None)
    if t is None:
        return ["no 'elf' line for %s" % task]
    if "error" in t:
        return ["%s: %s" % (task, t["error"])]
    problems = _compare(task + " entry", elf_entry_and_phdrs(elf)[0], t["entry"])
    problems += _compare(task + " load offset", offset, t["offset"])
    expected = [(i, (paddr + offset) & 0xFFFFFFFF, memsz, crc)
                for i, paddr, memsz, crc in load_segments(elf)]
    actual = [(s["i"], s["paddr"], s["memsz"], s.get("crc", s.get("error")))
              for s in report.all("seg") if s["task"] == task]
    problems += _compare(task + " segments (index, paddr, memsz, crc)", expected, actual)
    return problems


def _ranges(report, kernel_elf):
    """Every range the handover names: (what, first, end exclusive)."""
    out = []
    mbi = report.one("mbi")
    if mbi and "count" in mbi:
        out.append(("MBI header and entries", mbi["addr"],
                    mbi["addr"] + MBI_INFO.size + MBI_MOD.size * mbi["count"]))
    for m in report.all("mod"):
        out.append(("module %d" % m["i"], m["start"], m["end"]))
    for s in report.all("seg"):
        out.append(("%s segment %d" % (s["task"], s["i"]), s["paddr"], s["paddr"] + s["memsz"]))
    if kernel_elf is not None:
        offset = kernel_offset(report, kernel_elf)
        for i, paddr, memsz, _ in load_segments(kernel_elf):
            first = (paddr + offset) & 0xFFFFFFFF
            out.append(("kernel segment %d" % i, first, first + memsz))
    return out


def check_ranges(report, console, kernel_elf=None, mod_addr=DEFAULT_MOD_ADDR, internal=0):
    """Every module, segment and the MBI inside one RAM bank and apart from
    every other; every packed module at or above the module target address
    (the last `internal` entries lie where the platform found them)."""
    ram = parse_ram_map(console)
    ranges = _ranges(report, kernel_elf)
    problems = []
    for what, first, end in ranges:
        if not any(a <= first and end - 1 <= b for a, b in ram):
            problems.append("%s [%x, %x) is not inside one RAM bank" % (what, first, end))
    for n, (what, first, end) in enumerate(ranges):
        for other, o_first, o_end in ranges[n + 1:]:
            if first < o_end and o_first < end:
                problems.append("%s [%x, %x) overlaps %s [%x, %x)"
                                % (what, first, end, other, o_first, o_end))
    mods = report.all("mod")
    for m in mods[:len(mods) - internal]:
        if m["start"] < mod_addr:
            problems.append("module %d at %x is below the target %x"
                            % (m["i"], m["start"], mod_addr))
    return problems


def check_kopts(report, kernel_elf, kernel_cmdline, board, loader_noserial=False, uart=None):
    """The options record: the file's defaults, the kernel command line parsed
    in, the board's console description (or `uart`) copied over."""
    k, problems = _need(report, "kopts")
    if k is None or report.one("mode") is None:
        return problems or ["no 'mode' line in the report"]
    rec = kernel_records(kernel_elf)
    problems += _compare("options address", (rec.kopts_paddr + kernel_offset(report, kernel_elf))
                         & 0xFFFFFFFF, k["addr"])
    expected = expected_kopts(kernel_elf, kernel_cmdline, board, loader_noserial, uart)
    for key, value in expected.items():
        problems += _compare("options " + key, value, k.get(key))
    return problems


def check_utest(report, kernel_elf, kernel_cmdline):
    return _compare("utest placeholders", expected_placeholders(kernel_elf, kernel_cmdline),
                    [u["utest"] for u in report.all("utest")])


def check_preset(report, console, fill, mem_end=MEM_END):
    """Free RAM the kernel sampled holds the fill value, where the loader had
    it free too (its own image and the module table are free only for the
    kernel)."""
    regions = parse_region_dump(console) or []
    samples = [s for s in report.all("sample") if s["addr"] <= mem_end
               and not any(r.first <= s["addr"] <= r.last for r in regions)]
    if not samples:
        return ["no sample of free RAM in the report"]
    return ["free RAM at %x holds %#x, not the fill %#x" % (s["addr"], s["val"], fill)
            for s in samples if s["val"] != fill]


def check_loader_log(report, console, kernel_elf):
    """The loader's own lines about the handover agree with what the kernel saw."""
    k, mode, ko = report.one("kip"), report.one("mode"), report.one("kopts")
    if k is None or mode is None or ko is None:
        return ["the report lacks its 'mode', 'kip' or 'kopts' line"]
    rec = kernel_records(kernel_elf)
    problems = []
    start = re.search(r"^  Starting kernel .* at ([0-9a-f]{8})\r?$", console, re.M)
    problems += _compare("'Starting kernel' address", mode["entry"],
                         int(start.group(1), 16) if start else None)
    kip_line = "  found kernel info page %sat %x" % ("(via ELF) " if rec.kip_via_elf else "",
                                                     k["addr"])
    if kip_line not in console:
        problems.append("the log lacks %r" % kip_line)
    kopts_line = ("  found kernel options (via ELF) at %x" % ko["addr"] if rec.kopts_via_elf
                  else "  assuming kernel options directly following the KIP.")
    if kopts_line not in console:
        problems.append("the log lacks %r" % kopts_line)
    for label, ip, sp in (("Ombra0 config    ", "ombra0_eip", "ombra0_esp"),
                          ("Roottask config  ", "root_eip", "root_esp")):
        line = "  %sip:%08x sp:%08x" % (label, k[ip], k[sp])
        if line not in console:
            problems.append("the log lacks %r" % line)
    return problems


@dataclasses.dataclass
class Boot_inputs:
    """What went into one boot, as the bench packed and started it."""
    board: str                   # a key of board.BOARDS
    kernel_elf: bytes
    kernel_cmdline: str          # the kernel module's command line
    modules: list                # Module_file, in the image's table order
    ombra0_elf: bytes = None
    roottask_elf: bytes = None
    mode: int = 0x13             # the CPU mode the kernel must see
    mod_addr: int = DEFAULT_MOD_ADDR
    preset: int = None           # the "-presetmem=" value, if given
    internal: list = ()          # Module_file of the loader's internal modules, in order
    uart: dict = None            # the console description, when not the board's


def _file_unreadable(report, task):
    t = next((f for f in report.all("elf") if f.get("task") == task), {})
    return t.get("error") in ("not-elf", "not-arm32", "phdrs-outside-file")


def check_boot(console, inputs):
    """Every check of a boot that reached the kernel. After a memory preset the
    files of the base modules may be gone (the loader frees what it loaded
    from), so a task whose file the kernel cannot parse is not checked then."""
    r = parse_report(console)
    if r.one("mode") is None:
        return ["the kernel reported nothing"]
    released = (1, 2, 3) if inputs.preset is not None else ()
    problems = (check_mode(r, inputs.mode)
                + check_kip(r, inputs.kernel_elf, inputs.ombra0_elf, inputs.roottask_elf)
                + check_cpu(r, inputs.kernel_elf) + check_descriptors(r, console)
                + check_modules(r, inputs.modules, released, inputs.internal)
                + check_ranges(r, console, inputs.kernel_elf, inputs.mod_addr,
                               len(inputs.internal))
                + check_kopts(r, inputs.kernel_elf, inputs.kernel_cmdline, inputs.board,
                              uart=inputs.uart)
                + check_utest(r, inputs.kernel_elf, inputs.kernel_cmdline)
                + check_loader_log(r, console, inputs.kernel_elf))
    for task, elf in (("ombra0", inputs.ombra0_elf), ("roottask", inputs.roottask_elf)):
        if elf is None or (released and _file_unreadable(r, task)):
            continue
        problems += check_segments(r, task, elf)
    if inputs.preset is not None:
        problems += check_preset(r, console, inputs.preset)
    return problems
