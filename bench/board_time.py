#!/usr/bin/env python3
"""Board time: what a boot costs on a board, from counts QEMU can give.

    board_time.py BUILD_DIR smoke    the plugin on a demo boot and on plugin/*.S (a CTest case)

QEMU models no caches: a board pays for every data access the loader makes
with the data cache off (with the MMU off every access is Strongly-ordered,
uncached) and for every device access, besides its instructions. The
project's TCG plugin (bench/plugin/boardtime.cc, built as
BUILD_DIR/bench/boardtime.so) counts, per phase (PC ranges of the loader's
and the kernel's functions), the instructions, the RAM access instructions
with the data cache off and on, and the device accesses. `model_seconds()`
turns them into board seconds with the parameters below.

By hand, on any boot (perf.py does this for its reference images):

    qemu-system-arm ... -icount shift=0,sleep=off \
        -plugin BUILD/bench/boardtime.so,out=counts.json,phases=FILE,mark=0x100000,rx=0x3f201000

`write_phases()` writes FILE from the loader's (and a kernel's) ELF file;
`mark` snapshots the counts at a kernel's entry, `rx` at every read of a
UART's data register (the last read stays: the serial receive's last
byte); bench/plugin/boardtime.cc says the rest.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# ---- the model's parameters, each with its source --------------------------
# The firmware starts the ARM at its boot clock and the loader never raises
# it: 600 MHz on the Pi 2/3/4, 700 MHz on the Zero (the firmware's documented
# defaults for the boot clock). One instruction a cycle is the model's
# assumption for code that stays in the instruction cache.
CLOCK_HZ = {"raspi2b": 600e6, "raspi3b": 600e6, "raspi3ap": 600e6, "raspi4b": 600e6,
            "raspi0": 700e6, "raspi1ap": 700e6}
# A data access the cache does not take: a bare-metal Pi 3 measurement, 6.4 M
# uncached 8-byte read+write pairs in 1040 ms (162 ns a pair, 8.3 ns cached).
# The model charges each uncached access instruction 150 ns: a figure for
# the read that stalls the core, rounded down from the pair's.
UNCACHED_ACCESS_S = 150e-9
# A cached access is taken as part of its instruction's cycle (no term).

PLUGIN = os.path.join("bench", "boardtime.so")
COUNTS = ("insns", "ram_off", "ram_on", "io")

# Phases: the functions whose demangled names match, first match first; the
# rest of the loader's and the kernel's PCs as "loader" and "kernel".
LOADER_PHASES = (
    ("md5", r"^Md5::|^md5_"),
    ("sha512", r"^Sha512::"),
    ("ed25519", r"^Ed25519::"),
    ("bulk", r"^(move_bytes|fill_bytes|memcpy_aligned|memcpy|memmove|memset)\b"),
    ("serial_rx", r"^Serial_boot::|Rpi_serial_boot::|::get_char\(|::char_avail\(|"
                  r"^console_getchar\b"),
)
KERNEL_PHASES = (
    ("kernel:sha512", r"^Sha512::"),
    ("kernel:ed25519", r"^Ed25519::"),
    ("kernel:limits", r"^(copy_ldm|copy_vfp8?|fill_stm|fill_vfp8?|md5_limit)$"),
)


class Board_time_error(Exception):
    pass


def plugin_path(build_dir):
    return os.path.join(os.path.abspath(build_dir), PLUGIN)


def functions(elf):
    """[(demangled name, start, end)] of an ELF file's function symbols; one
    without a size (assembly) ends where the next symbol starts."""
    out = subprocess.run(["arm-none-eabi-nm", "-C", "-S", "-n", "--defined-only", elf],
                         check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        f = line.split(None, 3)
        sized = len(f) == 4 and len(f[1]) == 8 and len(f[2]) == 1
        kind, name = (f[2], f[3]) if sized else (f[1], " ".join(f[2:]))
        start = int(f[0], 16) & ~1          # a Thumb function's bit 0
        size = int(f[1], 16) if sized else None
        symbols.append((name, start, size, kind in "tTwW"))
    result = []
    for i, (name, start, size, code) in enumerate(symbols):
        if not code:
            continue
        if size is None:
            later = [s for _, s, _, _ in symbols[i + 1:] if s > start]
            size = (later[0] - start) if later else 0
        if size:
            result.append((name, start, start + size))
    return result


def extent(elf):
    """[start, end) of what an ELF file loads: its PT_LOAD segments' addresses."""
    out = subprocess.run(["arm-none-eabi-readelf", "-lW", elf], check=True,
                         capture_output=True, text=True).stdout
    spans = [(int(f[2], 16), int(f[2], 16) + int(f[5], 16))
             for f in (line.split() for line in out.splitlines())
             if f and f[0] == "LOAD"]
    return min(s for s, _ in spans), max(e for _, e in spans)


def entry_point(elf):
    out = subprocess.run(["arm-none-eabi-readelf", "-h", elf], check=True, capture_output=True,
                         text=True).stdout
    return int(re.search(r"Entry point address:\s*(0x[0-9a-f]+)", out).group(1), 16)


def phase_lines(elf, table, rest):
    lines = []
    for name, pattern in table:
        rx = re.compile(pattern)
        lines += ["%s %x %x" % (name, s, e) for f, s, e in functions(elf) if rx.search(f)]
    lines.append("%s %x %x" % ((rest,) + extent(elf)))
    return lines


def write_phases(path, loader_elf, kernel_elf=None):
    lines = phase_lines(loader_elf, LOADER_PHASES, "loader")
    if kernel_elf:
        lines += phase_lines(kernel_elf, KERNEL_PHASES, "kernel")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def plugin_args(build_dir, out, phases=None, mark=None, rx=None, entry_el="svc", wait=None):
    """QEMU's -plugin option: counts into `out`, snapshots at `mark` (an
    address: a kernel's entry) and at the first and the last read of the
    device register `rx`; `wait` = (address, mask, value) of a status
    register whose value says the receiver is empty: the phase "wait"."""
    arg = "%s,out=%s,entry=%s" % (plugin_path(build_dir), out, entry_el)
    if phases:
        arg += ",phases=" + phases
    if mark is not None:
        arg += ",mark=0x%x" % mark
    if rx is not None:
        arg += ",rx=0x%x" % rx
    if wait is not None:
        arg += ",wait=0x%x:0x%x:0x%x" % wait
    return ["-plugin", arg]


def read_counts(out):
    """{snapshot: {cpu: {phase: {count: n}}}} of the plugin's file."""
    try:
        with open(out) as f:
            return json.load(f)["snapshots"]
    except (OSError, ValueError, KeyError) as e:
        raise Board_time_error("no counts from the plugin (%s): %s" % (out, e))


def total(phases, only=None):
    """The counts of every phase (or of those named) added up."""
    return {k: sum(c[k] for name, c in phases.items() if only is None or name in only)
            for k in COUNTS}


def between(later, earlier):
    """Per phase: the counts of `later` less those of `earlier`."""
    zero = dict.fromkeys(COUNTS, 0)
    return {name: {k: c[k] - earlier.get(name, zero)[k] for k in COUNTS}
            for name, c in later.items()}


def uncached(c):
    """The accesses a board pays memory speed for: RAM with the data cache off, devices."""
    return c["ram_off"] + c["io"]


def model_seconds(c, board="raspi2b", all_cached=False):
    """Board seconds of counts `c`: instructions at the boot clock plus each
    uncached access; `all_cached`: as if every RAM access hit the cache."""
    accesses = c["io"] if all_cached else uncached(c)
    return c["insns"] / CLOCK_HZ[board] + accesses * UNCACHED_ACCESS_S


# ---- the smoke test ----------------------------------------------------------

def smoke(build_dir):
    """One demo boot of the timing kernel with the plugin: it must count the
    loader's instructions up to the kernel's entry as the kernel's own timer
    read does, and see its RAM and device accesses with the cache off."""
    import perf
    kernel = perf.payload(build_dir, "bench-kernel.elf")
    with tempfile.TemporaryDirectory(prefix="boardtime-") as work:
        image = perf.pack(build_dir, work, "demo", perf.base_modules(build_dir))
        phases = write_phases(os.path.join(work, "phases"),
                              os.path.join(build_dir, "ignistart.elf"), kernel)
        out = os.path.join(work, "counts.json")
        console = perf.boot(image, work, build_dir, extra=plugin_args(
            build_dir, out, phases, mark=entry_point(kernel)))
        counts = read_counts(out)
    timer = perf.parse(console, image)["entry"]
    problems = []
    if "mark" not in counts:
        problems.append("no snapshot at the kernel's entry")
        counts["mark"] = {"cpu0": {}}
    loader = counts["mark"]["cpu0"]
    at_entry = total(loader)
    print("boardtime: CPU 0 up to the kernel's entry: %s; the kernel's timer: %d instructions"
          % (", ".join("%s %d" % kv for kv in at_entry.items()), timer))
    # The timer ticks once per 16 instructions: the counts agree within that.
    if abs(at_entry["insns"] - timer) > 64:
        problems.append("the plugin counted %d instructions, the timer %d"
                        % (at_entry["insns"], timer))
    if not loader.get("loader", {}).get("insns"):
        problems.append("no instructions in the loader's phase")
    if not at_entry["ram_off"] or at_entry["ram_on"]:
        problems.append("the loader's RAM accesses are not all uncached, as its caches are off")
    if not at_entry["io"]:
        problems.append("no device accesses (the console)")
    kernel_phase = between(counts["exit"]["cpu0"], loader).get("kernel:limits", {})
    if not kernel_phase.get("insns"):
        problems.append("no instructions in the kernel's limit loops")
    problems += cache_switch(build_dir)
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


PLUGIN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plugin")
# The guests (plugin/*.S): each loop's loads, all on one side; and where each
# runs: CPU 0 alone at the loader's link address, in SVC mode (QEMU's loader
# device on raspi2b, the AArch64 shim on raspi3b, where QEMU shows the control
# registers only in their AArch64 view) or in HYP mode (the firmware stand-in),
# or every CPU at once.
GUESTS = (
    ("cache_guest.S", {"cached_loop": ("ram_on", 100), "uncached_loop": ("ram_off", 50)},
     (("raspi2b", "link", "svc"), ("raspi3b", "svc", "svc"))),
    ("hyp_guest.S", {"hyp_loop": ("ram_on", 100), "svc_loop": ("ram_off", 50)},
     (("raspi2b", "hyp", "hyp"), ("raspi3b", "hyp", "hyp"))),
    # Every CPU enters: the others run a block that CPU 0 translated.
    ("shared_guest.S", {"cached_loop": ("ram_on", 40000 * 1024)},
     (("raspi2b", "all-cpus", "svc"),)),
)


def build_guest(source, work):
    obj, elf, raw = (os.path.join(work, "guest" + ext) for ext in (".o", ".elf", ".bin"))
    subprocess.run(["arm-none-eabi-as", "-march=armv7-a", "-I", PLUGIN_DIR,
                    os.path.join(PLUGIN_DIR, source),
                    "-o", obj], check=True)
    subprocess.run(["arm-none-eabi-ld", "-Ttext=0x01000000", obj, "-o", elf], check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", elf, raw], check=True)
    return elf, raw


def cache_switch(build_dir):
    """The guests turn the MMU and the data cache on and off, or change the
    mode, or let other CPUs run CPU 0's code: each loop's loads must count
    on its side, CPU 0's."""
    from board import qemu_command, time_scale
    problems = []
    for source, loops, boots in GUESTS:
        with tempfile.TemporaryDirectory(prefix="boardtime-") as work:
            elf, raw = build_guest(source, work)
            syms = {name: (s, e) for name, s, e in functions(elf)}
            phases = os.path.join(work, "phases")
            with open(phases, "w") as f:
                f.writelines("%s %x %x\n" % ((loop,) + syms[loop]) for loop in loops)
            for board, mode, el in boots:
                out = os.path.join(work, board + ".json")
                subprocess.run(qemu_command(board, raw, mode, work, build_dir)
                               + ["-icount", "shift=0,sleep=off"]
                               + plugin_args(build_dir, out, phases, entry_el=el),
                               check=True, timeout=120 * time_scale(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                counts = read_counts(out)["exit"]["cpu0"]
                for loop, (kind, n) in loops.items():
                    c = counts.get(loop, dict.fromkeys(COUNTS, 0))
                    print("boardtime: %s on %s %s, %s: %s" % (
                        source, board, mode, loop, ", ".join("%s %d" % (k, c[k]) for k in COUNTS)))
                    if c[kind] != n or uncached(c) + c["ram_on"] != n:
                        problems.append("%s on %s %s: %s made %d loads %s, not %d"
                                        % (source, board, mode, loop, c[kind], kind, n))
    return problems


def main():
    if len(sys.argv) == 3 and sys.argv[2] == "smoke":
        try:
            return smoke(sys.argv[1])
        except (Board_time_error, subprocess.CalledProcessError) as e:
            print("FAIL: %s" % e)
            return 1
    print(__doc__.strip().splitlines()[2], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
