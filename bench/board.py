"""The board bench: boots loader images on QEMU's Raspberry Pi models and
returns what the serial console showed.

    from board import boot
    r = boot("raspi2b", "build/ignistart.bin", "link")
    r.console, r.status, r.timed_out

Every boot runs with -no-reboot, so the loader's watchdog reset ends QEMU;
a boot that runs past its time limit is killed and reported as timed out.
The bench owns the console connection (a pipe), never the terminal. With
hold= the bench reads every CPU's registers through QEMU's monitor once the
console shows that text, then ends the board itself.
"""

import dataclasses
import os
import re
import selectors
import socket
import subprocess
import tempfile
import time

LINK_ADDR = 0x01000000
# A CPU the bench does not send into the image waits here: "b ." at 0x4000,
# far from every place an image is put.
SPIN_ADDR = 0x4000
SPIN_CODE = bytes.fromhex("feffffea")

# Where an image can lie besides its link address: "below" where QEMU's
# -kernel puts a raw image, "above" well above, "above-near" above by less
# than the image's own size (the copy overlaps its source).
BELOW_ADDR = 0x10000
ABOVE_ADDR = LINK_ADDR + 0x200000
PLACES = ("link", "below", "above", "above-near")

# The AArch64 shim takes the entry address and whether every CPU enters from
# these words (bench/shim/shim.S); the CPUs it does not send wait in it.
SHIM_PARAM_ENTRY = 0x3ff0
SHIM_PARAM_ALL_CPUS = 0x3ff4
SHIM_LOAD = 0x80000
SHIM_RANGE = (SHIM_LOAD, SHIM_LOAD + 0x1000)
# QEMU's own spin code (page 0) for the CPUs a -kernel boot leaves out.
FIRMWARE_SPIN_RANGE = (0, 0x1000)

PROMPT = "\x1b[1mKey press reboots...\x1b[m"


@dataclasses.dataclass(frozen=True)
class Board:
    qemu: str
    machine: str
    serial: tuple      # QEMU -serial options; the console is the one on stdio
    variant: str       # loader image name in the build directory
    cpus: int
    shim: bool = False  # 64-bit CPUs: entered through the AArch64 shim
    # What the emulated console shows that real hardware would not: QEMU's
    # mini UART has no divisor latch, so the low byte of the divisor that
    # the loader programs (350 MHz / (8 x 115200) - 1 = 0x17b) goes out as a
    # character.
    start_noise: str = ""

    @property
    def default_mode(self):
        """As the board's firmware enters: CPU 0 at the link address, in HYP
        mode on the 64-bit boards."""
        return "hyp" if self.shim else self.modes[0]

    @property
    def modes(self):
        """The ways an image can be entered on this board (see entry())."""
        if self.cpus == 1:
            return ("kernel",)
        if not self.shim:
            return ("link", "all-cpus", "kernel", "bios", "below-all", "above", "above-all",
                    "above-near", "above-near-all")
        return ("svc", "hyp", "svc-all", "hyp-all") + tuple(
            "hyp-%s%s" % (place, cpus) for place in PLACES[1:] for cpus in ("", "-all"))


BOARDS = {
    "raspi2b": Board("qemu-system-arm", "raspi2b", ("stdio",), "ignistart", 4),
    "raspi3b": Board("qemu-system-aarch64", "raspi3b", ("null", "stdio"), "ignistart", 4,
                     True, "\x7b"),
    "raspi3ap": Board("qemu-system-aarch64", "raspi3ap", ("null", "stdio"), "ignistart", 4,
                      True, "\x7b"),
    "raspi4b": Board("qemu-system-aarch64", "raspi4b", ("null", "stdio"), "ignistart", 4,
                     True, "\x7b"),
    "raspi0": Board("qemu-system-arm", "raspi0", ("stdio",), "ignistart-armv6", 1),
    "raspi1ap": Board("qemu-system-arm", "raspi1ap", ("stdio",), "ignistart-armv6", 1),
}


@dataclasses.dataclass(frozen=True)
class Entry:
    """How a mode enters the image: where it lies, how many CPUs (the first
    ones) enter it, in which CPU mode, and where the others wait."""
    place: str             # a PLACES entry, or QEMU's own loaders "kernel", "bios"
    cpus_in: int
    el: str = None         # "svc" or "hyp" through the shim; None: as QEMU enters
    others: str = "spin"   # "spin" (the bench's b . at SPIN_ADDR), "firmware", "shim"

    def where_others_wait(self):
        if self.others == "shim":
            return SHIM_RANGE
        if self.others == "firmware":
            return FIRMWARE_SPIN_RANGE
        return (SPIN_ADDR, SPIN_ADDR + len(SPIN_CODE))


def entry(board_name, mode):
    board = BOARDS[board_name]
    if mode not in board.modes:
        raise ValueError("%s cannot be entered as %r (modes: %s)" %
                         (board_name, mode, ", ".join(board.modes)))
    all_cpus = mode == "all-cpus" or mode.endswith("-all")
    cpus_in = board.cpus if all_cpus else 1
    if board.shim:
        el, _, rest = mode.partition("-")
        place = rest[:-len("all")].rstrip("-") if all_cpus else rest
        return Entry(place or "link", cpus_in, el, "shim")
    if mode == "kernel":          # QEMU's Linux-style load at 0x10000, CPU 0 only
        return Entry("kernel", 1, others="firmware")
    if mode == "bios":            # QEMU's firmware load at 0x8000, every CPU
        return Entry("bios", board.cpus)
    if mode == "all-cpus":
        return Entry("link", cpus_in)
    return Entry(mode[:-len("-all")] if all_cpus else mode, cpus_in)


def place_address(place, image):
    if place == "link":
        return LINK_ADDR
    if place == "below":
        return BELOW_ADDR
    if place == "above":
        return ABOVE_ADDR
    # Above by less than the image's own size: the copy overlaps its source.
    return LINK_ADDR + max(0x1000, (os.path.getsize(image) // 2) & ~0xfff)


@dataclasses.dataclass
class Cpu:
    index: int
    pc: int
    aarch64: bool
    mode: int          # the AArch32 CPSR mode bits (None in AArch64)


@dataclasses.dataclass
class Boot_result:
    console: str       # what the console printed, line ends as sent (the
                       # board's start_noise removed)
    status: int        # QEMU's exit status (None when killed)
    timed_out: bool
    command: list
    cpus: list = None  # with hold=: every CPU as the monitor showed it

    def log(self):
        cpus = "".join("\ncpu %d: pc=%x %s" % (c.index, c.pc, "aarch64" if c.aarch64
                                                 else "mode=%x" % c.mode)
                       for c in self.cpus or [])
        return ("command: %s\nstatus: %s%s%s\nconsole:\n%s" %
                (" ".join(self.command), self.status,
                 " (timed out)" if self.timed_out else "", cpus, self.console))


def image_path(build_dir, board, ext="bin"):
    return os.path.join(build_dir, "%s.%s" % (BOARDS[board].variant, ext))


def shim_path(build_dir, el):
    return os.path.join(build_dir, "bench-shim-%s.elf" % el)


def _raw_at(image, addr):
    return ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, addr)]


def _cpu_at(cpu, addr):
    return ["-device", "loader,addr=0x%x,cpu-num=%d" % (addr, cpu)]


def _word_at(addr, value):
    return ["-device", "loader,addr=0x%x,data=0x%x,data-len=4" % (addr, value)]


def _entered_at(board, image, addr, cpus_in, workdir):
    """The image placed at addr; CPUs below cpus_in enter it, the rest spin."""
    spin = os.path.join(workdir, "spin.bin")
    with open(spin, "wb") as f:
        f.write(SPIN_CODE)
    args = _raw_at(image, addr)
    if cpus_in < board.cpus:
        args += _raw_at(spin, SPIN_ADDR)
    for cpu in range(board.cpus):
        args += _cpu_at(cpu, addr if cpu < cpus_in else SPIN_ADDR)
    return args


def qemu_command(board_name, image, mode, workdir, build_dir=None, monitor=None):
    """The QEMU command line that enters `image` on the board in `mode`."""
    board = BOARDS[board_name]
    how = entry(board_name, mode)
    cmd = [board.qemu, "-M", board.machine, "-display", "none", "-no-reboot"]
    if monitor:
        cmd += ["-chardev", "socket,id=mon,path=%s,server=on,wait=off" % monitor,
                "-mon", "chardev=mon,mode=readline"]
    else:
        cmd += ["-monitor", "none"]
    for s in board.serial:
        cmd += ["-serial", s]

    if how.place == "kernel":
        cmd += ["-kernel", image]
    elif how.place == "bios":
        cmd += ["-bios", image]
    elif board.shim:              # the AArch64 shim drops to AArch32 in that mode
        build_dir = build_dir or os.path.dirname(os.path.abspath(image))
        addr = place_address(how.place, image)
        cmd += (["-kernel", shim_path(build_dir, how.el)] + _raw_at(image, addr)
                + _word_at(SHIM_PARAM_ENTRY, addr)
                + _word_at(SHIM_PARAM_ALL_CPUS, int(how.cpus_in > 1)))
    else:
        cmd += _entered_at(board, image, place_address(how.place, image), how.cpus_in,
                           workdir)
    return cmd


_CPU_BLOCK = re.compile(r"^CPU#(\d+)\s*$", re.M)


def parse_cpus(registers):
    """Every CPU of `info registers -a`: its PC and, in AArch32, its mode."""
    cpus = []
    blocks = _CPU_BLOCK.split(registers)
    for index, text in zip(blocks[1::2], blocks[2::2]):
        r15 = re.search(r"R15=([0-9a-f]{8})", text)
        psr = re.search(r"PSR=([0-9a-f]{8})", text)
        pc64 = re.search(r"^\s*PC=([0-9a-f]{16})", text, re.M)
        if r15 and psr:
            cpus.append(Cpu(int(index), int(r15.group(1), 16), False,
                            int(psr.group(1), 16) & 0x1f))
        elif pc64:
            cpus.append(Cpu(int(index), int(pc64.group(1), 16), True, None))
    return cpus


def read_cpus(monitor, timeout=5.0):
    """Every CPU's registers, through QEMU's human monitor on a socket."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(timeout)
        s.connect(monitor)
        s.sendall(b"stop\ninfo registers -a\ninfo version\n")
        data = b""
        deadline = time.monotonic() + timeout
        # "info version" answers after the registers: its text ends the dump.
        while time.monotonic() < deadline and not re.search(rb"\n\d+\.\d+\.\d+", data):
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", data.decode("latin-1"))
    return parse_cpus(text)


class Console_link:
    """The console pipe during a key callback: what the board sent after the
    trigger, and a way to answer it. Everything read stays in the console."""

    def __init__(self, proc, sel, out, pos, deadline):
        self._proc, self._sel, self._out, self.pos, self._deadline = proc, sel, out, pos, deadline

    def write(self, data):
        self._proc.stdin.write(data)
        self._proc.stdin.flush()

    def _more(self, timeout):
        limit = min(time.monotonic() + timeout, self._deadline)
        left = limit - time.monotonic()
        if left <= 0 or not self._sel.select(left):
            return False
        chunk = os.read(self._proc.stdout.fileno(), 4096)
        self._out += chunk
        return bool(chunk)

    def read(self, n=1, timeout=5.0):
        """The next n bytes (fewer when the board stays silent that long)."""
        while len(self._out) < self.pos + n and self._more(timeout):
            pass
        data = bytes(self._out[self.pos:self.pos + n])
        self.pos += len(data)
        return data

    def wait_for(self, text, timeout=5.0):
        """Skips past the next `text`; False when it does not come in time."""
        while True:
            at = self._out.find(text.encode(), self.pos)
            if at >= 0:
                self.pos = at + len(text)
                return True
            if not self._more(timeout):
                return False


def boot(board, image, mode, keys=((PROMPT, "x"),), timeout=20.0, build_dir=None,
         extra_args=(), hold=None):
    """Boots `image` on `board` entered in `mode`.

    keys: (text, key) pairs in order; when the console has shown `text`
    (after the previous trigger), `key` is sent; a callable `key` is called
    with a Console_link instead and talks to the board itself until it
    returns. The boot ends when QEMU
    exits or after `timeout` seconds, whichever comes first. extra_args go
    on QEMU's command line (for example a trace of one address). hold: when
    the console shows this text, every CPU is read and the board ended.
    """
    with tempfile.TemporaryDirectory(prefix="bench-") as workdir:
        monitor = os.path.join(workdir, "monitor.sock") if hold else None
        cmd = qemu_command(board, image, mode, workdir, build_dir, monitor) + list(extra_args)
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        out = bytearray()
        pending = list(keys)
        seen_upto = 0
        deadline = time.monotonic() + timeout
        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)
        timed_out = False
        cpus = None
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    timed_out = True
                    break
                if not sel.select(min(left, 0.5)):
                    continue
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
                while pending:
                    text, key = pending[0]
                    at = out.find(text.encode(), seen_upto)
                    if at < 0:
                        break
                    seen_upto = at + len(text)
                    pending.pop(0)
                    if callable(key):
                        link = Console_link(proc, sel, out, seen_upto, deadline)
                        key(link)
                        seen_upto = link.pos
                        continue
                    proc.stdin.write(key.encode())
                    proc.stdin.flush()
                if hold and hold.encode() in out:
                    cpus = read_cpus(monitor)
                    proc.kill()
                    break
        finally:
            sel.close()
            if timed_out:
                proc.kill()
            status = proc.wait()
            proc.stdin.close()
            proc.stdout.close()
        console = out.decode("latin-1")
        noise = BOARDS[board].start_noise
        if noise and console.startswith(noise):
            console = console[len(noise):]
        return Boot_result(console, None if timed_out or cpus is not None else status,
                           timed_out, cmd, cpus)
