#!/usr/bin/env python3
"""The delta serial boot on the emulated boards: `ignistart-image run BASE
--send NEW` boots a base image whose loader waits with "-serialboot", and the
tool sends the new image in the protocol the loader announces, reusing what
the base image holds and compressing the rest.

    delta_cases.py                     prints the case names, one a line
    delta_cases.py BUILD_DIR CASE      runs one, e.g. delta.raspi2b.kernel
    delta_cases.py BUILD_DIR --figures [JSON]
                                       the benchmark on raspi2b: bytes on the
                                       line, turnarounds and modelled seconds
                                       of each transfer against a plain one

Modelled seconds: the line's bytes at 10 bits each, 16 ms per turnaround, and
the loader's board seconds from the stream's last byte to the kernel's entry.
--figures counts those on (a) sent with the loader that keeps its caches on
(ignistart-smp-held.elf, in base and sent image, as the firmware's ACTLR.SMP
leaves a board) under the board-time plugin: `run` finds a qemu-system-arm
on PATH that adds icount mode and the plugin. The board cases, which run the
loader proper, take `make perf`'s caches-on figures per MiB instead.

The images (built in a temporary directory from the build's payloads):
  kernel   a 4 MiB image, sent to a base that holds the same image with the
           sent kernel one edit earlier, as a user's previous build is. The
           sent kernel (about 200 KiB) is the checking kernel with a data
           section of the build's own ARM code; the older one's section is
           derived from it: 2 KiB of other code at a fifth of it (a function
           that changed), the 4 KiB the new one gained in the middle missing
           (everything behind them moved), and behind that point every 16th
           word different (the branch offsets and literal addresses that
           moved). `run BASE --send NEW` has the base's file: with a loader
           of protocol 5 the kernel goes against the board's older one
  nothing  the same 4 MiB image, sent to a base that shares no piece with it
  random   an image with a 16 MiB module of random bytes beside the kernel and
           the tasks, against a base that shares nothing with it
A case passes when the kernel that runs is the sent one (its command line and
its ELF's size in the kernel's report) and the transfer stays within its
bound: (a) at most 5% of a plain transfer's bytes and, with a loader of
protocol 5, under 1 s modelled at 921,600 baud (a loader of protocol 4 cannot
reach it: its loader piece never matches and the kernel goes compressed
alone), (c) at most 0.5% more.
Hostile segment streams are serial_cases.py's (the bench's own sender).
"""

import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import time_scale  # noqa: E402
import board_time as bt  # noqa: E402
import kernel_report as kr  # noqa: E402

BOARDS = ("raspi2b", "raspi3b", "raspi0")
ARMV6_BOARDS = ("raspi0", "raspi1ap")
WHATS = ("kernel", "nothing", "random")
CASES = ["delta.%s.%s" % (b, w) for b in BOARDS for w in WHATS]

MIB = 1 << 20
KERNEL_SIZE = 200 * 1024       # the kernel ELF with its data section
SERVERS = 6                    # data modules of code-like bytes, filling the image to 4 MiB
IMAGE_SIZE = 4 * MIB
RANDOM_MODULE = 16 * MIB
TURNAROUND_S = 0.016           # the line turns: a USB serial adapter's latency
# The loader's work after the stream's last byte, per MiB of the assembled image, with its caches
# on as on a board (the firmware sets ACTLR.SMP): `make perf`'s figures counted on
# ignistart-smp-held.elf under the board-time plugin (README, "Board time on paper", the table
# "per MiB (raspi2b, SMP-held build)"): its MD5 ("-verify", 0.016 s) and the copy of the pieces
# (the module move's 0.0001 s). A plain transfer's digest runs while the blocks come. LZ4
# decoding is not modelled.
LOADER_MD5_S_PER_MIB = 0.016
LOADER_COPY_S_PER_MIB = 0.0001
RATES = (921600, 1500000, 3000000)
# Per boot, times the machine's scale: the emulated UART moves some 50 KB a second.
BOOT_LIMIT_S = {"random": 1000}
BOOT_LIMIT_DEFAULT_S = 300

# Limits: (a) 5% of a plain transfer and under 1 s at 921600; (c) 0.5% above plain.
KERNEL_SHARE = 0.05
KERNEL_SECONDS = 1.0
RANDOM_EXCESS = 0.005

TOOK = re.compile(r"the loader took \S+ \((\d+) bytes sent, (\d+) received, (\d+) turnarounds, "
                  r"([0-9.]+) s of line at (.*)\)")
PLAN = re.compile(r"run: protocol (\d+): (.*)")


# ---- the payloads ----------------------------------------------------------

def code_like(n, seed):
    """ARM-looking words: data processing, loads and stores, branches and
    literal pools, with registers and immediates drawn as compiled code has
    them (few registers, small offsets); compresses about as code does."""
    rnd = random.Random(seed)
    words = []
    calls = [rnd.randrange(1 << 24) for _ in range(64)]
    pool = [0x00100000 + rnd.randrange(1 << 16) * 4 for _ in range(64)]
    while len(words) * 4 < n:
        k = rnd.random()
        rd, rn, rm = rnd.randrange(13), rnd.randrange(13), rnd.randrange(13)
        if k < 0.30:
            w = 0xe5900000 | rn << 16 | rd << 12 | rnd.randrange(16) * 4     # ldr rd, [rn, #i]
        elif k < 0.45:
            w = 0xe5800000 | rn << 16 | rd << 12 | rnd.randrange(16) * 4     # str
        elif k < 0.65:
            w = 0xe0800000 | rn << 16 | rd << 12 | rm                        # add rd, rn, rm
        elif k < 0.75:
            w = 0xe3a00000 | rd << 12 | rnd.randrange(32)                    # mov rd, #i
        elif k < 0.85:
            w = 0xeb000000 | rnd.choice(calls)                               # bl
        elif k < 0.92:
            w = rnd.choice(pool)                                             # a literal
        else:
            w = 0x1a000000 | (0xffffff - rnd.randrange(64))                  # bne back
        words.append(w)
    return b"".join(w.to_bytes(4, "little") for w in words)[:n]


def own_code(build_dir, n, seed):
    """`n` bytes of the build's own ARM code and read-only data (the loaders'
    and payloads' loadable sections), from a point that `seed` picks."""
    code = b""
    payloads = ("kernel.elf", "kernel-pic.elf", "ombra0.elf", "bench-kernel.elf",
                "hello-kernel.elf")
    elfs = ["ignistart.elf", "ignistart-armv6.elf"]
    elfs += [os.path.join("payloads", e) for e in payloads]
    with tempfile.TemporaryDirectory() as d:
        for i, e in enumerate(elfs):
            out = os.path.join(d, "%d.bin" % i)
            subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", "--only-section=.text*",
                            "--only-section=.rodata*", os.path.join(build_dir, e), out],
                           check=True)
            with open(out, "rb") as f:
                code += f.read()
    at = random.Random(seed).randrange(len(code))
    code = code[at:] + code[:at]
    while len(code) < n:   # more than the build has: the rest as code-like words
        code += code_like(n - len(code), seed)
    return code[:n]


EDIT_STRETCH = 2048    # the older kernel: other code here
EDIT_GAINED = 4096     # what the sent kernel gained in the middle
EDIT_EVERY = 16        # behind it, every 16th word moved


def one_edit_earlier(data, seed):
    """`data` as the build before it had it: a stretch of other code at a
    fifth, the bytes gained in the middle missing, and behind that point
    every EDIT_EVERY-th word different (a branch offset or literal address
    that moved by the gained bytes)."""
    at = len(data) // 5 // 4 * 4
    old = data[:at] + code_like(EDIT_STRETCH, seed) + data[at + EDIT_STRETCH:]
    middle = len(old) // 2 // 4 * 4
    front, back = old[:middle], bytearray(old[middle + EDIT_GAINED:])
    for i in range(0, len(back) - 3, 4 * EDIT_EVERY):
        word = int.from_bytes(back[i:i + 4], "little")
        back[i:i + 4] = ((word - EDIT_GAINED // 4) & 0xffffffff).to_bytes(4, "little")
    return front + bytes(back)


def kernel_elf(build_dir, workdir, name, seed, size, derive=None):
    """The checking kernel, debug sections dropped, with a data section that
    makes its ELF `size` bytes: a kernel of that size that still boots.
    `derive`: the data section made from the one of `seed` (size ignored)."""
    stripped = os.path.join(workdir, name + ".stripped")
    subprocess.run(["arm-none-eabi-objcopy", "--strip-debug",
                    os.path.join(build_dir, "payloads", "kernel.elf"), stripped], check=True)
    room = size - os.path.getsize(stripped) - 64   # the section header's own bytes
    data = own_code(build_dir, room, seed)
    if derive:
        data = derive(data)
    blob = os.path.join(workdir, name + ".data")
    with open(blob, "wb") as f:
        f.write(data)
    out = os.path.join(workdir, name)
    subprocess.run(["arm-none-eabi-objcopy", "--add-section", ".kernel_data=" + blob,
                    "--set-section-flags", ".kernel_data=contents,readonly,data", stripped, out],
                   check=True)
    return out


def data_file(workdir, name, data):
    path = os.path.join(workdir, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def loader_elf(build_dir, board, held=False):
    """The board's loader; `held`: the ARMv7 build that takes ACTLR.SMP as
    the firmware leaves it, so that its caches are on under QEMU as on a board."""
    if board in ARMV6_BOARDS:
        return os.path.join(build_dir, "ignistart-armv6.elf")
    return os.path.join(build_dir, "ignistart-smp-held.elf" if held else "ignistart.elf")


def pack(build_dir, workdir, board, tag, kernel, modules, loader_opts="", held=False):
    """An image of `kernel`, ombra0 and roottask (with a tag that makes them
    this image's own when `tag` is given) and the data modules."""
    tool = os.path.join(build_dir, "ignistart-image")
    loader = loader_elf(build_dir, board, held)
    listing = os.path.join(workdir, tag + ".list")
    with open(listing, "w") as f:
        f.write("loader %s\n" % loader_opts)
        f.write("kernel %s -kmon_cmd=%s\n" % (kernel, tag))
        for role in ("ombra0", "roottask"):
            f.write("%s %s\n" % (role, task_elf(build_dir, workdir, role, tag)))
        for name, path in modules:
            f.write("none %s=%s\n" % (name, path))
    out = os.path.join(workdir, tag + ".bin")
    subprocess.run([tool, "pack", loader, listing, "-o", out], check=True,
                   stdout=subprocess.DEVNULL)
    return out


def task_elf(build_dir, workdir, role, tag):
    """ombra0 or the roottask, debug sections dropped; `tag` in a note of its
    own for an image that is to share nothing."""
    out = os.path.join(workdir, "%s-%s.elf" % (role, tag))
    cmd = ["arm-none-eabi-objcopy", "--strip-debug"]
    if tag.startswith("other"):
        note = data_file(workdir, "%s-%s.tag" % (role, tag), tag.encode())
        cmd += ["--add-section", ".image_tag=" + note]
    subprocess.run(cmd + [os.path.join(build_dir, "payloads", role + ".elf"), out], check=True)
    return out


def servers(workdir, seed, total):
    size = total // SERVERS // 4 * 4
    return [("server%d" % i, data_file(workdir, "server%d-%d.bin" % (i, seed),
                                       code_like(size, seed * 100 + i)))
            for i in range(SERVERS)]


def images(build_dir, workdir, board, what, held=False):
    """(base image, sent image, the sent kernel's ELF size); `held`: both with
    the loader whose caches are on (loader_elf())."""
    new_kernel = kernel_elf(build_dir, workdir, "kernel-new.elf", 1, KERNEL_SIZE)
    room = IMAGE_SIZE - KERNEL_SIZE - 128 * 1024   # the loader, ombra0, roottask, the table
    shared = servers(workdir, 7, room)
    if what == "random":
        sent_mods = [("random", data_file(workdir, "random.bin",
                                          random.Random(3).randbytes(RANDOM_MODULE)))]
        sent = pack(build_dir, workdir, board, "sent", new_kernel, sent_mods)
    else:
        sent = pack(build_dir, workdir, board, "sent", new_kernel, shared, held=held)
    if what in ("nothing", "random"):   # the random module's base shares nothing either
        old_kernel = kernel_elf(build_dir, workdir, "kernel-other.elf", 2, KERNEL_SIZE - 4096)
        base = pack(build_dir, workdir, board, "other", old_kernel, servers(workdir, 9, room),
                    "-serialboot")
    else:
        old_kernel = kernel_elf(build_dir, workdir, "kernel-old.elf", 1, KERNEL_SIZE,
                                lambda d: one_edit_earlier(d, 2))
        base = pack(build_dir, workdir, board, "base", old_kernel, shared, "-serialboot", held)
    return base, sent, os.path.getsize(new_kernel)


# ---- a transfer ------------------------------------------------------------

def transfer(build_dir, board, base, sent, what, extra=(), env=None):
    """Runs the base image with --send; (status, console, stderr, figures)."""
    tool = os.path.join(build_dir, "ignistart-image")
    limit = BOOT_LIMIT_S.get(what, BOOT_LIMIT_DEFAULT_S) * time_scale()
    cmd = [tool, "run", base, "--board", board, "--send", sent, "--timeout", str(limit),
           "--fast", "921600", *extra]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate(timeout=limit + 30)
    console = out.decode("latin-1").replace("\r\n", "\n")
    stderr = err.decode("latin-1")
    figures = None
    took = TOOK.search(stderr)
    if took:
        figures = {"sent": int(took.group(1)), "received": int(took.group(2)),
                   "turnarounds": int(took.group(3))}
    plan = PLAN.search(stderr)
    if figures and plan:
        figures["protocol"] = int(plan.group(1))
        figures["plan"] = plan.group(2)
    return proc.returncode, console, stderr, figures


def line_bytes(f):
    return f["sent"] + f["received"]


def loader_seconds(f, image_size):
    """The loader's work after the last byte of a delta transfer, from `make perf`'s per-MiB
    figures: the assembly's copies and the MD5 (0 for a plain transfer: it digests as the
    blocks come)."""
    if f.get("protocol", 0) < 4:
        return 0.0
    return (LOADER_MD5_S_PER_MIB + LOADER_COPY_S_PER_MIB) * image_size / MIB


def modelled_seconds(f, rate, loader_s):
    """Every byte at 10 bits at `rate`, each turn of the line, and the loader's seconds after
    the last byte."""
    return line_bytes(f) * 10.0 / rate + f["turnarounds"] * TURNAROUND_S + loader_s


def plain_sent(image_size):
    """What the host sends in a plain transfer of protocol 2: the offer, the
    blocks with their CRCs, the rate confirmation."""
    blocks = -(-image_size // 1024)
    return 36 + image_size + 4 * blocks + 4


def kernel_checks(console, tag, kernel_size):
    problems = []
    for text in ("kernel-", "-kmon_cmd=%s\n" % tag, "KCHK done"):
        if text not in console:
            problems.append("the console does not show %r" % text)
    report = kr.parse_report(console)
    kernels = [m for m in report.all("mod") if m.get("flags") == 1]
    if len(kernels) != 1 or kernels[0]["end"] - kernels[0]["start"] != kernel_size:
        problems.append("the kernel's report names no kernel of %d bytes: %s"
                        % (kernel_size, kernels))
    return problems


def run_case(build_dir, name):
    _, board, what = name.split(".")
    with tempfile.TemporaryDirectory(prefix="delta-") as workdir:
        base, sent, kernel_size = images(build_dir, workdir, board, what)
        status, console, stderr, f = transfer(build_dir, board, base, sent, what)
        sent_size = os.path.getsize(sent)
    problems = []
    if status != 0:
        problems.append("exit status %d, expected 0" % status)
    problems += kernel_checks(console, "sent", kernel_size)
    if f is None:
        problems.append("the tool reports no figures of the transfer")
    else:
        problems += bound_problems(what, f, sent_size)
    if problems:
        print("\n".join(problems))
        print("stderr:\n%s\nconsole (end):\n%s" % (stderr, console[-3000:]))
        return 1
    print("%s: %d bytes sent, %d received, %d turnarounds"
          % (name, f["sent"], f["received"], f["turnarounds"]))
    return 0


def bound_problems(what, f, image_size):
    """The host's bytes against a plain transfer's (the replies are a byte a block in both)."""
    plain = plain_sent(image_size)
    on_line = f["sent"]
    if f.get("protocol") not in (4, 5):
        return ["the transfer did not speak protocol 4 or 5: %s" % f]
    if what == "kernel":
        problems = []
        if on_line > KERNEL_SHARE * plain:
            problems.append("%d bytes on the line: more than %.0f%% of a plain transfer's %d"
                            % (on_line, 100 * KERNEL_SHARE, plain))
        seconds = modelled_seconds(f, RATES[0], loader_seconds(f, image_size))
        if f["protocol"] == 5 and seconds >= KERNEL_SECONDS:
            problems.append("%.3f s modelled at %d baud: not under %.0f s"
                            % (seconds, RATES[0], KERNEL_SECONDS))
        return problems
    if what == "random" and on_line > (1 + RANDOM_EXCESS) * plain:
        return ["%d bytes on the line: more than %.1f%% above a plain transfer's %d"
                % (on_line, 100 * RANDOM_EXCESS, plain)]
    return []


# ---- the loader's time on a board ---------------------------------------------

PL011_DR = 0x3F201000                       # raspi2b's console UART: its data register
PL011_FR_RXFE = (0x3F201018, 0x10, 0x10)    # its flag register's receive FIFO empty
CACHES_OFF_LINE = re.compile(r"^ *(Caches stay off: .*?)\r?$", re.M)


def counting_qemu(build_dir, workdir, board, out, phases, kernel):
    """A directory with a qemu-system-arm that runs the real one with
    QEMU's icount mode and the board-time plugin: `run` finds it first on
    PATH."""
    real = None
    for d in os.environ.get("PATH", "").split(os.pathsep):
        if os.access(os.path.join(d, "qemu-system-arm"), os.X_OK):
            real = os.path.join(d, "qemu-system-arm")
            break
    if real is None:
        raise SystemExit("qemu-system-arm not found on PATH")
    plugin = bt.plugin_args(build_dir, out, phases, bt.entry_point(kernel), PL011_DR,
                            wait=PL011_FR_RXFE)
    wrapper_dir = os.path.join(workdir, "qemu-counting")
    os.mkdir(wrapper_dir)
    wrapper = os.path.join(wrapper_dir, "qemu-system-arm")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\" -icount shift=0,sleep=off %s\n"
                % (real, " ".join("'%s'" % a for a in plugin)))
    os.chmod(wrapper, 0o755)
    return wrapper_dir


def loader_after_last_byte(build_dir, workdir, extra=()):
    """The (a) transfer on raspi2b with the loader whose caches are on (base
    and sent image), under the board-time plugin: the loader's board seconds
    from the stream's last byte read to the kernel's entry (the assembly, the
    MD5, the received loader's boot), and its counts."""
    board = "raspi2b"
    d = os.path.join(workdir, "held")
    os.mkdir(d)
    base, sent, _ = images(build_dir, d, board, "kernel", held=True)
    kernel = os.path.join(d, "kernel-new.elf")
    phases = bt.write_phases(os.path.join(d, "phases"), loader_elf(build_dir, board, True),
                             kernel)
    out = os.path.join(d, "counts.json")
    env = dict(os.environ)
    env["PATH"] = counting_qemu(build_dir, d, board, out, phases, kernel) + os.pathsep \
        + env.get("PATH", "")
    status, console, stderr, f = transfer(build_dir, board, base, sent, "kernel",
                                          ("--entry", "svc", *extra), env)
    if status != 0 or f is None or "KCHK done" not in console:
        print(stderr, console[-2000:], file=sys.stderr)
        raise SystemExit("the counted transfer failed")
    caches_off = CACHES_OFF_LINE.search(console)
    if caches_off:
        raise SystemExit("the SMP-held loader said \"%s\"" % caches_off.group(1))
    counts = bt.read_counts(out)
    after = bt.total(bt.between(counts["mark"]["cpu0"], counts["rx"]["cpu0"]))
    return {"seconds": round(bt.model_seconds(after, board), 4), "counts": after,
            "protocol": f.get("protocol")}


# ---- the benchmark -----------------------------------------------------------

def figures(build_dir, json_path=None):
    """Each transfer on raspi2b against a plain one, measured (three boards at
    a time): (a) with the base's copies as dictionaries and with --no-base
    (the kernel compressed alone), (b) and (c) with --no-base, their images'
    compressed sizes; the loader's time after the last byte counted on its
    caches-on build under the board-time plugin, per MiB of image for (b) and
    (c); a table and JSON."""
    kinds = {"kernel": ("delta", "no-base", "plain")}
    alone = ("no-base", "plain")
    extras = {"plain": ("--no-delta", "--no-compress"), "no-base": ("--no-base",), "delta": ()}

    def measure(what, kind, base, sent):
        status, console, stderr, f = transfer(build_dir, "raspi2b", base, sent, what,
                                              extras[kind])
        if status != 0 or f is None:
            print(stderr, file=sys.stderr)
            raise SystemExit("%s, %s: the transfer failed" % (what, kind))
        return f

    rows = []
    with tempfile.TemporaryDirectory(prefix="delta-") as workdir:
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            counted = {}
            for k in ("delta", "no-base"):
                os.mkdir(os.path.join(workdir, k))
                counted[k] = pool.submit(loader_after_last_byte, build_dir,
                                         os.path.join(workdir, k), extras[k])
            for what in WHATS:
                d = os.path.join(workdir, what)
                os.mkdir(d)
                base, sent, _ = images(build_dir, d, "raspi2b", what)
                rows.append({"case": what, "image": os.path.getsize(sent)})
                for kind in kinds.get(what, alone):
                    jobs[what, kind] = pool.submit(measure, what, kind, base, sent)
            loader = {k: c.result() for k, c in counted.items()}
        per_mib = loader["no-base"]["seconds"] / (rows[0]["image"] / MIB)
        for row in rows:
            for kind in kinds.get(row["case"], alone):
                f = jobs[row["case"], kind].result()
                after = 0.0
                if kind != "plain":
                    after = (loader[kind]["seconds"] if row["case"] == "kernel"
                             else per_mib * row["image"] / MIB)
                row[kind] = dict(f, line=line_bytes(f), loader_s=round(after, 4),
                                 seconds={r: round(modelled_seconds(f, r, after), 3)
                                          for r in RATES})
        rows[0]["loader_counts"] = loader
    print("%-8s %9s %10s %10s %7s %6s %8s %9s %9s %9s"
          % ("case", "image", "plain", "delta", "share", "turns", "loader", "s@921600", "s@1.5M",
             "s@3M"))
    for r in rows:
        p = r["plain"]
        for i, kind in enumerate(kinds.get(r["case"], alone)[:-1]):
            d = r[kind]
            print("%-8s %9d %10d %10d %6.2f%% %6d %8.3f %9.3f %9.3f %9.3f"
                  % (r["case"] if not i else "  " + kind, r["image"], p["line"],
                     d["line"], 100.0 * d["line"] / p["line"], d["turnarounds"], d["loader_s"],
                     d["seconds"][921600], d["seconds"][1500000], d["seconds"][3000000]))
        print("%-8s plain: %6d turns, %9.3f s at 921600"
              % ("", p["turnarounds"], p["seconds"][921600]))
    if json_path:
        with open(json_path, "w") as f:
            json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 1:
        print("\n".join(CASES))
        sys.exit(0)
    if len(sys.argv) >= 3 and sys.argv[2] == "--figures":
        sys.exit(figures(sys.argv[1], sys.argv[3] if len(sys.argv) > 3 else None))
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(run_case(*sys.argv[1:]))
