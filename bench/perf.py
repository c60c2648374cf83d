#!/usr/bin/env python3
"""Boot cost and footprint of the loader: `make perf`.

    perf.py [BUILD_DIR]          every measurement
    perf.py BUILD_DIR verify     only "-verify" against the MD5 limit (a CTest case)

Boots reference images on the emulated Raspberry Pi 2B under QEMU's
`-icount shift=0,sleep=off`, where each guest instruction advances virtual
time by 1 ns: the generic-timer count that the timing kernel reads at its
first instruction is the guest's work from reset to kernel entry. The same
kernel then times the limit loops (the fastest copy and fill this CPU has,
and an MD5 whose steps cost what an optimised one does) with the same
counter, so every ratio comes from one run. Prints a table and writes
BUILD_DIR/perf.json (BUILD_DIR/bench.json, its former name, points there).

Two loaders: the instruction counts, ratios and the footprint are the
loader's own (ignistart.elf). QEMU's Cortex-A7/A53/A72 keep no SMP bit, so
that loader leaves its caches off under QEMU; the board figures (RAM
accesses with the data cache off and on, board seconds, the serial boot)
are counted on ignistart-smp-held.elf, the same loader taking the bit as a
board's firmware leaves it, and on the ARM1176 (raspi0) with the ARMv6
loader itself, which needs no such bit.
"""

import array
import concurrent.futures
import datetime
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_time as bt  # noqa: E402
from board import entry as entry_mode, image_path, qemu_command  # noqa: E402
from packing import elf_symbols, pack_image, payload, write_list  # noqa: E402

BOARD = "raspi2b"
MODE = "all-cpus"        # as the firmware does: every CPU enters, three park
ICOUNT = ["-icount", "shift=0,sleep=off"]
MIB = 1 << 20
EXTRA_MODULES = 8        # further modules of 4 MiB each: 32 MiB that must move
EXTRA_MODULE_SIZE = 4 * MIB
SMALL_MODULE_SIZE = 4096  # the same modules at one page: their fixed cost
BULK_SEGMENTS = 16 * MIB  # bench-bulk.elf: 8 MiB data + 8 MiB uninitialised
MD5_PATTERN_STEP = 2654435761  # word i of the MD5 limit's input: i * step (payloads/perf)

PI4_BOARD, PI4_MODE = "raspi4b", "hyp-all"
PI4_DEMO = "demo, raspi4b entered hyp-all"

# The board figures' ARMv7 loader: the caches on under QEMU as on a board.
SMP_HELD_LOADER = "ignistart-smp-held.elf"
# The ARM1176 board, its loader and a kernel of its architecture that resets
# the board when it is done (the counts are taken at its entry).
ARMV6_BOARD, ARMV6_MODE, ARMV6_KERNEL = "raspi0", "kernel", "kernel.elf"
ARMV6_IMAGES = ("demo", "modules", "modules-small", "verify", "verify-small", "elf",
                "presetmem")
# The counted raspi2b boots: as the firmware enters, every CPU, three of
# them parked (the plugin follows the vCPU by VMPIDR: QEMU's round robin
# hands a block's callbacks the index of the vCPU that translated it).
COUNTED_MODE = MODE
# Boots run side by side (each is one QEMU; -icount makes the counts
# independent of the host's load).
PARALLEL_BOOTS = 4

TARGET_RATIO = 1.15
TARGET_LOADED_ARMV7 = 16 * 4096   # the loaded part within 16 pages
# The demo before the loader set up page tables (2026-12-21): perf reports
# what the demo grew by since.
DEMO_BEFORE_CACHES = 249584

# Board time (bench/board_time.py has the model). Uncached RAM access
# instructions per MiB with the data cache off, raspi2b, counted on main on
# 2027-01-02 before the MMU and the caches went on; the targets: at most
# TARGET_UNCACHED of each.
UNCACHED_BEFORE = {
    "module_move": 32795,
    "elf_load": 24442,
    "presetmem": 16398,
    "verify": 2457613,
    "sha512": 49723522,
}
TARGET_UNCACHED = 0.01
# The serial receive: uncached RAM access instructions per byte received,
# the same day (its waits for the line left out); the target: at most
# TARGET_UNCACHED of it.
UNCACHED_RX_BEFORE = 42.18
TARGET_AFTER_LAST_BYTE_S = 1.0     # a signed image of SIGNED_MIB MiB, after its last byte
SIGNED_MIB = 16
# The line of the board model: 8N1 at this rate (10 bits a byte).
LINE_BAUD = 921600
# The digests taken while the blocks arrive.
DIGEST_PHASES = ("md5", "sha512")

# The signed serial boot: a base image that trusts a key receives images
# signed with it, with a data module of each size, over the PL011.
SERIAL_EXTRA = (4096, 1 * MIB)
PL011_DR = 0x3F201000
PL011_FR_RXFE = (0x3F201018, 0x10, 0x10)   # the flag register's receive FIFO empty
# CPU 0 alone: with the other CPUs parked, the loader waits for them to reach
# the new image, as long as QEMU's round robin takes to run them.
SERIAL_MODE = "link"

BENCH_LINE = re.compile(r"^BENCH (.*)$", re.M)
CACHES_OFF_LINE = re.compile(r"^ *(Caches stay off: .*?)\r?$", re.M)
PRESET_LINE = re.compile(r"Presetting memory +([0-9a-f]+) - +([0-9a-f]+)")


class Perf_error(Exception):
    pass


def pack(build_dir, work, name, modules, loader_opts="", board=BOARD, elf=None):
    return pack_image(build_dir, board, modules, work, name, loader_opts, quiet=True, elf=elf)


def held_loader(build_dir):
    return os.path.join(build_dir, SMP_HELD_LOADER)


def boot(image, work, build_dir, timeout=600, board=BOARD, mode=MODE, extra=()):
    """Console text of one icount boot; the kernel's reset ends QEMU.
    `extra`: more QEMU options (the board-time plugin's)."""
    cmd = qemu_command(board, image, mode, work, build_dir) + ICOUNT + list(extra)
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Perf_error("%s: no kernel reset within %d s" % (image, timeout))
    return r.stdout.decode("latin-1")


def boot_counted(image, work, build_dir, name, kernel, loader_elf, board=BOARD, mode=MODE):
    """boot() with the board-time plugin: the console and the plugin's
    counts of CPU 0, {"loader": up to the kernel's entry, "kernel": per
    phase from there on}; `loader_elf`: the loader packed in `image`."""
    phases = bt.write_phases(os.path.join(work, name + ".phases"), loader_elf, kernel)
    out = os.path.join(work, name + ".counts.json")
    el = entry_mode(board, mode).el or "svc"
    console = boot(image, work, build_dir, board=board, mode=mode, extra=bt.plugin_args(
        build_dir, out, phases, mark=bt.entry_point(kernel), entry_el=el))
    counts = bt.read_counts(out)
    if "mark" not in counts:
        raise Perf_error("%s: the plugin saw no kernel entry" % image)
    loader = counts["mark"]["cpu0"]
    return console, {"loader": bt.total(loader), "loader_phases": loader,
                     "kernel": bt.between(counts["exit"]["cpu0"], loader)}


def pack_signed(build_dir, work, name, modules, loader_opts, *sign_args):
    listing = os.path.join(work, name + ".list")
    write_list(listing, modules, loader_opts)
    image = os.path.join(work, name + ".bin")
    subprocess.run([os.path.join(build_dir, "ignistart-image"), "pack",
                    held_loader(build_dir), listing, "-o", image] + list(sign_args),
                   check=True, stdout=subprocess.DEVNULL)
    return image


DIGESTS = ("wait", "md5", "sha512", "ed25519")
SIGNATURE_RECORD = 112     # at the image's end: magic[16], key[32], signature[64]


def send_signed(link, image, replies):
    """The newest protocol's sender for a signed image, one block at a time
    at the console's rate: its offer names the signature's R and key, so
    that the loader can start the SHA-512 with the first block."""
    import serial_cases
    P = serial_cases.P
    record = image[-SIGNATURE_RECORD:]
    sig_head = record[48:80] + record[16:48]
    head = struct.pack("<III16sI64s", P["Offer_magic"], P["Protocol_version"], len(image),
                       hashlib.md5(image).digest(), 0, sig_head)
    link.write(head + struct.pack("<I", zlib.crc32(head)))
    replies.append(link.read(1))
    if replies[-1] != bytes([P["Reply_ready"]]):
        return
    link.read(4)                 # the loader's rate: 0, the console's
    for at in range(0, len(image), P["Block_size"]):
        block = image[at:at + P["Block_size"]]
        link.write(block + struct.pack("<I", zlib.crc32(block)))
        replies.append(link.read(1))
        if replies[-1] != bytes([P["Reply_block_ok"]]):
            return
    replies.append(link.read(1))


def serial_boot(build_dir, work, key, extra_bytes):
    """A signed image with a data module of `extra_bytes` sent to a loader
    that trusts its key, both the SMP-held build (the bit the firmware set
    stays set for the received loader): CPU 0's counts {"sent": bytes, "receive": from the
    first byte read to the last, "after": from the last byte read to the
    kernel's entry, "after_phases", "phases": up to the kernel's entry}."""
    import board
    import serial_cases
    name = "serial%d" % extra_bytes
    data = os.path.join(work, name + ".data")
    with open(data, "wb") as f:
        f.write(bytes(range(256)) * (extra_bytes // 256))
    modules = base_modules(build_dir)
    base = pack_signed(build_dir, work, name + "-base", modules, "-serialboot",
                       "--trust", key + ".pub")
    sent = pack_signed(build_dir, work, name + "-sent", modules + [("none", data)], "",
                       "--sign", key)
    with open(sent, "rb") as f:
        sent_image = f.read()
    kernel = payload(build_dir, "bench-kernel.elf")
    phases = bt.write_phases(os.path.join(work, name + ".phases"), held_loader(build_dir), kernel)
    out = os.path.join(work, name + ".counts.json")
    replies = []
    keys = [(serial_cases.ANNOUNCE + "\r\n", lambda link: send_signed(link, sent_image, replies)),
            (board.PROMPT, "x")]
    plugin = bt.plugin_args(build_dir, out, phases, bt.entry_point(kernel), PL011_DR,
                            wait=PL011_FR_RXFE)
    r = board.boot(BOARD, base, SERIAL_MODE, keys=keys, timeout=600, build_dir=build_dir,
                   extra_args=ICOUNT + plugin)
    if not serial_cases.ENTERING.search(r.console) or "BENCH done" not in r.console:
        raise Perf_error("%s: the signed image was not received and booted\n%s"
                         % (name, r.console[-2000:]))
    caches_off = CACHES_OFF_LINE.search(r.console)
    if caches_off:
        raise Perf_error("%s: the SMP-held loader said \"%s\"" % (name, caches_off.group(1)))
    counts = bt.read_counts(out)
    first, last, entry = (counts[k]["cpu0"] for k in ("rx_first", "rx", "mark"))
    receive = bt.between(last, first)
    return {"sent": len(sent_image),
            # The receive loop's own work: the waits for the line and the
            # digest pieces run in them (as many as the emulated line
            # leaves room for) apart.
            "receive": bt.total({k: v for k, v in receive.items() if k not in DIGESTS}),
            "wait": receive.get("wait", dict.fromkeys(bt.COUNTS, 0)),
            "after": bt.total(bt.between(entry, last)), "after_phases": bt.between(entry, last),
            "phases": entry}


def serial_figures(build_dir):
    """The signed serial boot at two sizes: per byte received, per MiB of
    the loader's SHA-512, and the loader's time after the last byte of a
    SIGNED_MIB MiB image (the two sizes' line drawn on)."""
    with tempfile.TemporaryDirectory(prefix="perf-serial-") as work:
        key = os.path.join(work, "key")
        subprocess.run([os.path.join(build_dir, "ignistart-image"), "key", "new", key],
                       check=True, stdout=subprocess.DEVNULL)
        with concurrent.futures.ThreadPoolExecutor(len(SERIAL_EXTRA)) as pool:
            small, big = pool.map(lambda n: serial_boot(build_dir, work, key, n), SERIAL_EXTRA)
    zero = dict.fromkeys(bt.COUNTS, 0)
    mib = (big["sent"] - small["sent"]) / MIB
    sha512 = {k: (big["phases"].get("sha512", zero)[k] - small["phases"].get("sha512", zero)[k])
              / mib for k in bt.COUNTS}
    per_byte = {k: big["receive"][k] / big["sent"] for k in bt.COUNTS}
    waits = {k: big["wait"][k] / big["sent"] for k in bt.COUNTS}
    slope = {k: (big["after"][k] - small["after"][k]) / mib for k in bt.COUNTS}
    grown = SIGNED_MIB - small["sent"] / MIB
    after = {k: small["after"][k] + slope[k] * grown for k in bt.COUNTS}
    board = after_on_board(small, big, per_byte)
    return {"sent_bytes": [small["sent"], big["sent"]],
            "receive_per_byte": {k: round(v, 2) for k, v in per_byte.items()},
            "receive_board_us_per_byte": round(bt.model_seconds(per_byte, BOARD) * 1e6, 3),
            "receive_waits_per_byte": {k: round(v, 2) for k, v in waits.items()},
            "loader_sha512_per_mib": with_seconds(sha512),
            "after_last_byte": {"small": with_seconds(small["after"]),
                                "big": with_seconds(big["after"]),
                                "per_mib": with_seconds(slope),
                                "signed_%d_mib" % SIGNED_MIB: with_seconds(after)},
            "after_last_byte_on_board": board}


def after_on_board(small, big, per_byte):
    """The loader's board seconds after the last byte of a SIGNED_MIB MiB
    image on a line of LINE_BAUD. QEMU's UART hands the bytes over as fast
    as the sender writes them, so that the digests fall behind and QEMU runs
    most of them after the last byte; on the board's line they run in the
    waits for the next byte, as long as receive and digest of a byte take no
    longer than the byte on the line. The model: the work after the last
    byte without the digests (drawn on from the two sizes), plus the digest
    backlog the line leaves: one block when the loader keeps up, else what
    it falls behind over the whole image."""
    import serial_cases
    zero = dict.fromkeys(bt.COUNTS, 0)
    mib = (big["sent"] - small["sent"]) / MIB

    def rest(run):
        digests = bt.total(run["after_phases"], only=DIGEST_PHASES)
        return {k: run["after"][k] - digests[k] for k in bt.COUNTS}
    r_small, r_big = rest(small), rest(big)
    grown = SIGNED_MIB - small["sent"] / MIB
    rest_16 = {k: r_small[k] + (r_big[k] - r_small[k]) / mib * grown for k in bt.COUNTS}
    digest_phases = bt.total({n: big["phases"].get(n, zero) for n in DIGEST_PHASES})
    digest_s = bt.model_seconds({k: v / big["sent"] for k, v in digest_phases.items()}, BOARD)
    receive_s = bt.model_seconds(per_byte, BOARD)
    line_s = 10.0 / LINE_BAUD
    size = SIGNED_MIB * MIB
    block = serial_cases.P["Block_size"]
    keeps_up = receive_s + digest_s <= line_s
    backlog_s = digest_s * block + max(0.0, receive_s + digest_s - line_s) * size
    return {"baud": LINE_BAUD, "line_us_per_byte": round(line_s * 1e6, 3),
            "receive_us_per_byte": round(receive_s * 1e6, 3),
            "digest_us_per_byte": round(digest_s * 1e6, 3), "keeps_up": keeps_up,
            "without_digests": with_seconds(rest_16), "digest_backlog_s": round(backlog_s, 6),
            "board_s": round(bt.model_seconds(rest_16, BOARD) + backlog_s, 6)}


def parse(console, image):
    """{entry: insns, limits: {loop: insns per MiB}} from the BENCH lines."""
    fields = [dict(kv.partition("=")[::2] for kv in line.split())
              for line in BENCH_LINE.findall(console.replace("\r", ""))]
    if not fields or "entry" not in fields[0] or "done" not in fields[-1]:
        raise Perf_error("%s: the timing kernel did not report\n%s" % (image, console))
    freq = int(fields[0]["freq"]) or 62500000
    per_tick = 1e9 / freq           # instructions per counter tick
    limits = {f["limit"]: int(f["ticks"]) * per_tick / (int(f["bytes"]) / MIB)
              for f in fields if "limit" in f}
    checks = {f["check"]: dict(f, insns=int(f["ticks"]) * per_tick)
              for f in fields if "check" in f}
    return {"entry": int(fields[0]["entry"]) * per_tick, "limits": limits, "checks": checks}


def check_md5_limit(console, image):
    """The MD5 limit counts only if it computed the digest of its pattern."""
    line = re.search(r"^BENCH limit=md5 bytes=(\d+) ticks=\d+ md5=([0-9a-f]{32})$",
                     console.replace("\r", ""), re.M)
    if not line:
        raise Perf_error("%s: the timing kernel reported no MD5 limit" % image)
    expected = hashlib.md5(md5_pattern(int(line.group(1)))).hexdigest()
    if line.group(2) != expected:
        raise Perf_error("%s: the MD5 limit computed %s, the pattern's digest is %s" %
                         (image, line.group(2), expected))


def md5_pattern(size):
    """The limits' input: word i is i * MD5_PATTERN_STEP."""
    words = array.array("I", ((i * MD5_PATTERN_STEP) & 0xffffffff for i in range(size // 4)))
    if sys.byteorder != "little":
        words.byteswap()
    return words.tobytes()


def signature_check(checks, image):
    """The loader's Ed25519 verification (its instructions) and its SHA-512
    (instructions per MiB), each only if it gave the right answer."""
    verify, sha = checks.get("ed25519"), checks.get("sha512")
    if not verify or not sha:
        raise Perf_error("%s: the timing kernel reported no signature check" % image)
    if verify.get("ok") != "1":
        raise Perf_error("%s: the loader's Ed25519 refused RFC 8032's TEST 1" % image)
    size = int(sha["bytes"])
    expected = hashlib.sha512(md5_pattern(size)).hexdigest()
    if sha.get("sha512") != expected:
        raise Perf_error("%s: the loader's SHA-512 computed %s, the pattern's digest is %s" %
                         (image, sha.get("sha512"), expected))
    return {"ed25519_verify_insns": round(verify["insns"]),
            "sha512_insns_per_mib": round(sha["insns"] / (size / MIB))}


def preset_bytes(console):
    return sum(int(b, 16) - int(a, 16) + 1 for a, b in PRESET_LINE.findall(console))


def loaded_size(elf):
    syms = elf_symbols(elf)
    return syms["_end"] - syms["_start"]


def footprint(build_dir):
    result = {}
    for variant, name in (("armv7", "ignistart"), ("armv6", "ignistart-armv6")):
        loaded = loaded_size(os.path.join(build_dir, name + ".elf"))
        result[variant] = {"loaded": loaded,
                           "before_module_area": (loaded + 0xfff) & ~0xfff}
    return result


def extra_modules(work, name, size):
    modules = []
    for i in range(EXTRA_MODULES):
        path = os.path.join(work, "%s%d.bin" % (name, i))
        with open(path, "wb") as f:
            f.write(bytes([i + 1]) * size)
        modules.append(("none", path))
    return modules


def base_modules(build_dir):
    return [("kernel", payload(build_dir, "bench-kernel.elf")),
            ("ombra0", payload(build_dir, "ombra0.elf")),
            ("roottask", payload(build_dir, "roottask.elf"))]


def measure(build_dir, names=None):
    """Boots the reference images (or those named) with the loader proper:
    {name: entry insns}, the limit loops' figures, the consoles; with every
    image also the board-time plugin's counts of the same images booted
    with the SMP-held build, of the demo on the Pi 4 and of the ARMv6
    loader's images on the ARM1176: {"raspi2b": {name: counts}, "raspi0":
    ...} and their consoles."""
    base = base_modules(build_dir)
    with tempfile.TemporaryDirectory(prefix="perf-") as work:
        extra = extra_modules(work, "bulk", EXTRA_MODULE_SIZE)
        small = extra_modules(work, "small", SMALL_MODULE_SIZE)
        bulk_task = payload(build_dir, "bench-bulk.elf")
        kernel = payload(build_dir, "bench-kernel.elf")
        sig_kernel = payload(build_dir, "bench-kernel-sig.elf")
        lists = {
            "demo": (base, "", kernel),
            "modules": (base + extra, "", kernel),
            "modules-small": (base + small, "", kernel),
            "verify": (base + extra, "-verify", kernel),
            "verify-small": (base + small, "-verify", kernel),
            "elf": (base[:2] + [("roottask", bulk_task)], "", kernel),
            "presetmem": (base, "-presetmem=0", kernel),
            "noserial": (base, "-noserial", kernel),
            # The demo with the kernel that also times the signature check.
            "signature": ([("kernel", sig_kernel)] + base[1:], "", sig_kernel),
        }
        images = {name: pack(build_dir, work, name, modules, opts)
                  for name, (modules, opts, _) in lists.items() if names is None or name in names}
        with concurrent.futures.ThreadPoolExecutor(PARALLEL_BOOTS) as pool:
            proper = {name: pool.submit(boot, img, work, build_dir)
                      for name, img in images.items()}
            counted = {} if names is not None else counted_boots(pool, build_dir, work, lists)
            if names is None:
                # The same demo on the Pi 4, entered as its firmware does
                # plus every other CPU: in HYP mode, the loader switching back.
                proper[PI4_DEMO] = pool.submit(boot, images["demo"], work, build_dir,
                                               board=PI4_BOARD, mode=PI4_MODE)
                images[PI4_DEMO] = images["demo"]
            consoles = {name: f.result() for name, f in proper.items()}
            counted = {board: {name: f.result() for name, f in boots.items()}
                       for board, boots in counted.items()}
    runs = {name: parse(c, images[name]) for name, c in consoles.items()}
    first = next(iter(runs))
    check_md5_limit(consoles[first], images[first])
    limits = dict(runs[first]["limits"])
    if "signature" in runs:
        limits["signature"] = signature_check(runs["signature"]["checks"], images["signature"])
    return {name: r["entry"] for name, r in runs.items()}, limits, consoles, counted


def counted_boots(pool, build_dir, work, lists):
    """The plugin's boots, submitted to `pool`: {board: {name: future of
    (console, counts)}}: the raspi2b images and the Pi 4 demo with the
    SMP-held build, the ARMv6 loader's on the ARM1176."""
    held = held_loader(build_dir)
    boots = {BOARD: {}, ARMV6_BOARD: {}}
    for name, (modules, opts, kernel) in lists.items():
        image = pack(build_dir, work, name + "-held", modules, opts, elf=held)
        boots[BOARD][name] = pool.submit(boot_counted, image, work, build_dir, name + "-held",
                                         kernel, held, mode=COUNTED_MODE)
        if name == "demo":
            boots[BOARD][PI4_DEMO] = pool.submit(boot_counted, image, work, build_dir, "pi4-held",
                                                 kernel, held, board=PI4_BOARD, mode=PI4_MODE)
    armv6 = image_path(build_dir, ARMV6_BOARD, "elf")
    armv6_kernel = payload(build_dir, ARMV6_KERNEL)
    for name in ARMV6_IMAGES:
        modules, opts, _ = lists[name]
        modules = [("kernel", armv6_kernel)] + modules[1:]
        image = pack(build_dir, work, name + "-armv6", modules, opts, board=ARMV6_BOARD)
        boots[ARMV6_BOARD][name] = pool.submit(
            boot_counted, image, work, build_dir, name + "-armv6", armv6_kernel, armv6,
            board=ARMV6_BOARD, mode=ARMV6_MODE)
    return boots


# Per MiB: the same eight modules at 4 MiB and at one page, so that their
# log lines and records (the fixed cost per module) cancel out.
MOVED_MIB = EXTRA_MODULES * (EXTRA_MODULE_SIZE - SMALL_MODULE_SIZE) / MIB
VERIFY_IMAGES = ("modules", "modules-small", "verify", "verify-small")


def verify_figure(entry, limits):
    """"-verify" per MiB: the same pairs of images with and without the
    option, so that the move and the fixed costs per module (the log line
    included) cancel out; against the MD5 limit."""
    verify = (entry["verify"] - entry["verify-small"] -
              (entry["modules"] - entry["modules-small"])) / MOVED_MIB
    return {"loader": round(verify), "limit": round(limits["md5"]),
            "ratio": round(verify / limits["md5"], 3)}


def per_mib(value, build_dir, consoles):
    """The module move, ELF load, memory preset and "-verify" per MiB of a
    figure `value` (image name -> number): the same differences of images
    for instructions and for accesses."""
    move = (value["modules"] - value["modules-small"]) / MOVED_MIB
    # The bulk roottask is moved with the other modules before its segments
    # are loaded: take that move off at the rate measured above.
    grown = (os.path.getsize(payload(build_dir, "bench-bulk.elf")) -
             os.path.getsize(payload(build_dir, "roottask.elf"))) / MIB
    elf = (value["elf"] - value["demo"] - move * grown) / (BULK_SEGMENTS / MIB)
    preset = (value["presetmem"] - value["demo"]) / (preset_bytes(consoles["presetmem"]) / MIB)
    verify = (value["verify"] - value["verify-small"] -
              (value["modules"] - value["modules-small"])) / MOVED_MIB
    return {"module_move": move, "elf_load": elf, "presetmem": preset, "verify": verify}


def with_seconds(c):
    """Counts with their modelled board seconds, as run and as if every RAM
    access were cached."""
    return dict({k: round(v) for k, v in c.items()},
                board_s=round(bt.model_seconds(c, BOARD), 6),
                board_s_all_cached=round(bt.model_seconds(c, BOARD, all_cached=True), 6))


def per_mib_counts(loader, build_dir, consoles):
    """per_mib() of every count: {path: {count: per MiB}}."""
    paths = {}
    for k in bt.COUNTS:
        for path, v in per_mib({n: c[k] for n, c in loader.items()}, build_dir,
                               consoles).items():
            paths.setdefault(path, {})[k] = v
    return paths


def caches_off(consoles):
    """What the loader said when it left the caches off, per boot."""
    return {name: m.group(1) for name, m in
            ((n, CACHES_OFF_LINE.search(c)) for n, c in consoles.items()) if m}


def board_time(counted, proper_consoles, build_dir):
    """The board-time figures: per MiB of each bulk path, the signature
    check, every reference boot up to the kernel's entry; and per MiB on
    the ARM1176."""
    consoles = {name: c for name, (c, _) in counted[BOARD].items()}
    counts = {name: k for name, (_, k) in counted[BOARD].items()}
    loader = {name: c["loader"] for name, c in counts.items()}
    paths = per_mib_counts(loader, build_dir, consoles)
    armv6_consoles = {name: c for name, (c, _) in counted[ARMV6_BOARD].items()}
    armv6 = per_mib_counts({name: k["loader"] for name, (_, k) in counted[ARMV6_BOARD].items()},
                           build_dir, armv6_consoles)
    # Of it, what ran outside the linked loader: the image's copy to its
    # link address from where QEMU's -kernel put it, before the MMU is on.
    outside = per_mib_counts({name: k["loader_phases"].get("other", dict.fromkeys(bt.COUNTS, 0))
                              for name, (_, k) in counted[ARMV6_BOARD].items()},
                             build_dir, armv6_consoles)
    # The signature kernel runs the demo kernel's work, then the check: the
    # difference of the two is the check. Its SHA-512 phase (which also
    # hashes the verification's 64 bytes) is the SHA-512 per MiB.
    zero = dict.fromkeys(bt.COUNTS, 0)
    sig_kernel = counts["signature"]["kernel"]
    sha512 = sig_kernel.get("kernel:sha512", zero)
    check = {k: bt.total(sig_kernel)[k] - bt.total(counts["demo"]["kernel"])[k]
             for k in bt.COUNTS}
    ed25519 = {k: check[k] - sha512[k] for k in bt.COUNTS}
    return {
        "model": {"clock_hz": bt.CLOCK_HZ[BOARD], "uncached_access_s": bt.UNCACHED_ACCESS_S},
        "loader": SMP_HELD_LOADER,
        "per_mib": {path: with_seconds(c) for path, c in paths.items()},
        # As the timing kernel runs the loader's code: caches off.
        "signature_check": {"sha512_per_mib": with_seconds(sha512),
                            "ed25519_verify": with_seconds(ed25519)},
        "entry": {name: with_seconds(c) for name, c in loader.items()},
        # The boots counted should all have had their caches on.
        "caches_off": dict(caches_off(consoles),
                           **{"%s %s" % (ARMV6_BOARD, n): r
                              for n, r in caches_off(armv6_consoles).items()}),
        # The loader proper under QEMU, for the record.
        "caches_off_proper": caches_off(proper_consoles),
        ARMV6_BOARD: {"loader": image_path(build_dir, ARMV6_BOARD, "elf").rsplit("/", 1)[-1],
                      "clock_hz": bt.CLOCK_HZ[ARMV6_BOARD],
                      "per_mib": {path: dict({k: round(v) for k, v in c.items()},
                                             board_s=round(bt.model_seconds(c, ARMV6_BOARD), 6))
                                  for path, c in armv6.items()},
                      "module_move_outside_loader": {k: round(v) for k, v in
                                                     outside["module_move"].items()},
                      "entry": {name: k["loader"] for name, (_, k)
                                in counted[ARMV6_BOARD].items()}},
    }


def targets(res):
    """[(what, figure, limit, met)] of every target."""
    result = []
    for name, f in res["per_mib"].items():
        result.append(("%s, instructions per MiB / limit loop" % name, f["ratio"], TARGET_RATIO,
                       f["ratio"] <= TARGET_RATIO))
    b = res["board_time"]
    figures = {path: b["per_mib"][path]["ram_off"] for path in b["per_mib"]}
    serial = res["serial_boot"]
    figures["sha512"] = serial["loader_sha512_per_mib"]["ram_off"]
    for path, before in UNCACHED_BEFORE.items():
        limit = before * TARGET_UNCACHED
        result.append(("%s, uncached RAM accesses per MiB" % path, figures[path], limit,
                       figures[path] <= limit))
    # The ARM1176 against the same "before" figures (the same code ran there
    # with its caches off).
    # The module move there without the start-up copy: the bench can enter
    # raspi0 only through QEMU's -kernel at 0x10000, where a board's firmware
    # (kernel_address=0x01000000) loads the image at its link address.
    for path, c in b[ARMV6_BOARD]["per_mib"].items():
        limit = UNCACHED_BEFORE[path] * TARGET_UNCACHED
        off = c["ram_off"]
        if path == "module_move":
            off -= b[ARMV6_BOARD]["module_move_outside_loader"]["ram_off"]
        result.append(("%s %s, uncached RAM accesses per MiB" % (ARMV6_BOARD, path), off,
                       limit, off <= limit))
    off = len(b["caches_off"])
    result.append(("counted boots that left their caches off", off, 0, off == 0))
    rx = serial["receive_per_byte"]["ram_off"]
    limit = UNCACHED_RX_BEFORE * TARGET_UNCACHED
    result.append(("serial receive, uncached RAM accesses per byte", rx, limit, rx <= limit))
    after = serial["after_last_byte_on_board"]["board_s"]
    result.append(("%d MiB signed image at %d baud, loader board s after its last byte"
                   % (SIGNED_MIB, LINE_BAUD), after, TARGET_AFTER_LAST_BYTE_S,
                   after <= TARGET_AFTER_LAST_BYTE_S))
    loaded = res["footprint"]["armv7"]["loaded"]
    result.append(("ARMv7 loader, bytes loaded", loaded, TARGET_LOADED_ARMV7,
                   loaded <= TARGET_LOADED_ARMV7))
    return result


def run(build_dir):
    # The serial boots beside the others.
    with concurrent.futures.ThreadPoolExecutor(1) as side:
        serial = side.submit(serial_figures, build_dir)
        entry, limits, consoles, counts = measure(build_dir)
        serial = serial.result()
    signature = limits.pop("signature")
    entry.pop("signature")   # the demo again, with a larger kernel: no figure of its own
    copy_limit = min(v for k, v in limits.items() if k.startswith("copy_"))
    fill_limit = min(v for k, v in limits.items() if k.startswith("fill_"))

    f = per_mib(entry, build_dir, consoles)
    per_module = (entry["modules-small"] - entry["demo"]) / EXTRA_MODULES
    elf_limit = (copy_limit + fill_limit) / 2   # half copied, half zero-filled
    preset_mib = preset_bytes(consoles["presetmem"]) / MIB

    res = {
        "date": datetime.date.today().isoformat(),
        "board": BOARD, "entry_mode": MODE, "icount": ICOUNT[1],
        "entry_insns": {k: round(v) for k, v in entry.items()},
        "demo_growth": round(entry["demo"]) - DEMO_BEFORE_CACHES,
        "limit_insns_per_mib": {k: round(v) for k, v in limits.items()},
        "fixed_insns_per_module": round(per_module),
        "per_mib": {
            "module_move": {"loader": round(f["module_move"]), "limit": round(copy_limit),
                            "ratio": round(f["module_move"] / copy_limit, 3)},
            "elf_load": {"loader": round(f["elf_load"]), "limit": round(elf_limit),
                         "ratio": round(f["elf_load"] / elf_limit, 3)},
            "presetmem": {"loader": round(f["presetmem"]), "limit": round(fill_limit),
                          "ratio": round(f["presetmem"] / fill_limit, 3),
                          "mib": round(preset_mib, 1)},
            "verify": verify_figure(entry, limits),
        },
        "signature_check": signature,
        "footprint": footprint(build_dir),
        "board_time": board_time(counts, consoles, build_dir),
        "serial_boot": serial,
    }
    res["targets"] = [{"target": what, "figure": figure, "limit": limit, "pass": met}
                      for what, figure, limit, met in targets(res)]
    return res


def verdict(ok):
    return "PASS" if ok else "FAIL"


def table(res):
    lines = ["Ignistart perf, %s, %s entered %s, -icount %s" %
             (res["date"], res["board"], res["entry_mode"], res["icount"]), "",
             "%-34s %14s" % ("reset to kernel entry", "instructions")]
    for name, n in res["entry_insns"].items():
        mark = ""
        if name == "demo":
            mark = "  grown by %+d since %d (before the caches)" % (
                res["demo_growth"], DEMO_BEFORE_CACHES)
        lines.append("  %-32s %14d%s" % (name, n, mark))
    lines += ["", "%-34s %14s %14s %7s" % ("instructions per MiB", "loader", "limit", "ratio")]
    for name, f in res["per_mib"].items():
        lines.append("  %-32s %14d %14d %7.3f" % (name, f["loader"], f["limit"], f["ratio"]))
    lines.append("  %-32s %14d" % ("fixed cost per further module", res["fixed_insns_per_module"]))
    sig = res["signature_check"]
    lines += ["", "serial boot's signature check: one Ed25519 verification %d instructions,"
              " SHA-512 %d instructions per MiB" % (sig["ed25519_verify_insns"],
                                                    sig["sha512_insns_per_mib"])]
    lines += ["", "limit loops (instructions per MiB): " +
              ", ".join("%s %d" % kv for kv in res["limit_insns_per_mib"].items()), "",
              "%-34s %14s %14s" % ("footprint (bytes)", "loaded", "before modules")]
    for variant, f in res["footprint"].items():
        lines.append("  %-32s %14d %14d" % (variant, f["loaded"], f["before_module_area"]))
    b = res["board_time"]
    lines += ["", "board time (CPU 0; RAM access instructions with the data cache off / on, device"
              " accesses; %d MHz, %d ns per uncached access)"
              % (b["model"]["clock_hz"] / 1e6, b["model"]["uncached_access_s"] * 1e9),
              "  counted on %s: the ARMv7 loader with the SMP bit taken as a board's firmware"
              " sets it (QEMU keeps none)" % b["loader"],
              "%-34s %12s %12s %10s %8s %10s %10s" % (
                  "", "instructions", "RAM off", "RAM on", "device", "board s", "all cached")]
    rows = [("per MiB: " + k, v) for k, v in b["per_mib"].items()]
    rows += [("SHA-512 per MiB (kernel)", b["signature_check"]["sha512_per_mib"]),
             ("Ed25519, one (kernel)", b["signature_check"]["ed25519_verify"])]
    serial = res["serial_boot"]
    rows += [("SHA-512 per MiB (loader, serial)", serial["loader_sha512_per_mib"])]
    after = serial["after_last_byte"]
    rows += [("after last byte: %d bytes" % n, after[k])
             for n, k in zip(serial["sent_bytes"], ("small", "big"))]
    rows += [("after last byte: per MiB", after["per_mib"]),
             ("after last byte: %d MiB" % SIGNED_MIB, after["signed_%d_mib" % SIGNED_MIB])]
    rows += [("to kernel entry: " + k, v) for k, v in b["entry"].items() if k != "signature"]
    for what, c in rows:
        lines.append("  %-32s %12d %12d %10d %8d %10.4f %10.4f"
                     % (what[:32], c["insns"], c["ram_off"], c["ram_on"], c["io"], c["board_s"],
                        c["board_s_all_cached"]))
    for key, who in (("caches_off", "the counted loader"),
                     ("caches_off_proper", "the loader proper (instruction counts)")):
        for reason in sorted(set(b[key].values())):
            boots = [n for n, r in b[key].items() if r == reason]
            named = ", ".join(boots[:3]) + (", ..." if len(boots) > 3 else "")
            lines.append("  %s said \"%s\" in %d boots (%s)" % (who, reason, len(boots), named))
    v6 = b[ARMV6_BOARD]
    lines.append("  %s (%s, %d MHz), per MiB:" % (ARMV6_BOARD, v6["loader"],
                                                  v6["clock_hz"] / 1e6))
    for path, c in v6["per_mib"].items():
        lines.append("    %-30s %12d %12d %10d %8d %10.4f"
                     % (path, c["insns"], c["ram_off"], c["ram_on"], c["io"], c["board_s"]))
    c = v6["module_move_outside_loader"]
    lines.append("    %-30s %12d %12d %10d %8d  (the start-up copy to the link address)"
                 % ("module_move, outside loader", c["insns"], c["ram_off"], c["ram_on"], c["io"]))
    lines.append("  serial receive per byte (digest pieces apart, as many as the emulated line"
                 " leaves room for):")
    lines.append("    %s, board %.2f us (waits for the line: %s)" % (
        ", ".join("%s %.2f" % kv for kv in serial["receive_per_byte"].items()),
        serial["receive_board_us_per_byte"],
        ", ".join("%s %.2f" % kv for kv in serial["receive_waits_per_byte"].items())))
    on_board = serial["after_last_byte_on_board"]
    lines.append("  after the last byte of %d MiB on a %d baud line (%.2f us a byte): receive"
                 " %.2f us + digests %.2f us a byte (%s); without the digests %.4f s, digest"
                 " backlog %.4f s, board %.4f s (as QEMU ran it, digests behind: %.4f s)" % (
                     SIGNED_MIB, on_board["baud"], on_board["line_us_per_byte"],
                     on_board["receive_us_per_byte"], on_board["digest_us_per_byte"],
                     "keeps up" if on_board["keeps_up"] else "falls behind",
                     on_board["without_digests"]["board_s"], on_board["digest_backlog_s"],
                     on_board["board_s"], after["signed_%d_mib" % SIGNED_MIB]["board_s"]))
    lines += ["", "targets"]
    for t in res["targets"]:
        lines.append("  %-70s %14s  <= %-12s %s" % (t["target"], _figure(t["figure"]),
                                                    _figure(t["limit"]), verdict(t["pass"])))
    return "\n".join(lines)


def _figure(v):
    return ("%.3f" % v) if isinstance(v, float) and v < 100 else "%d" % round(v)


def verify_case(build_dir):
    """The CTest case: "-verify" per MiB within the target ratio of the MD5 limit."""
    entry, limits, _, _ = measure(build_dir, VERIFY_IMAGES)
    f = verify_figure(entry, limits)
    print("-verify on %s: %d instructions per MiB, MD5 limit %d, ratio %.3f (target <= %.2f)" %
          (BOARD, f["loader"], f["limit"], f["ratio"], TARGET_RATIO))
    if f["loader"] <= 0:
        print("FAIL: the check cost nothing: was it run?")
        return 1
    if f["ratio"] > TARGET_RATIO:
        print("FAIL: -verify costs more than %.2f times the limit" % TARGET_RATIO)
        return 1
    return 0


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    try:
        if sys.argv[2:] == ["verify"]:
            return verify_case(build_dir)
        res = run(build_dir)
    except (Perf_error, subprocess.CalledProcessError) as e:
        print("perf failed: %s" % e, file=sys.stderr)
        return 1
    print(table(res))
    with open(os.path.join(build_dir, "perf.json"), "w") as f:
        json.dump(res, f, indent=2)
        f.write("\n")
    # The file's former name, for scripts that read it there.
    former = os.path.join(build_dir, "bench.json")
    if os.path.lexists(former):
        os.remove(former)
    os.symlink("perf.json", former)
    return 0


if __name__ == "__main__":
    sys.exit(main())
