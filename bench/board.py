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
# A CPU the bench does not send into the image waits here, at 0x4000, far
# from every place an image is put: "wfi; b .-4". With no interrupt routed to
# it QEMU halts it, so it costs the host nothing (a "b ." keeps a host core
# busy per CPU, which a 2-core machine cannot spare).
SPIN_ADDR = 0x4000
SPIN_CODE = bytes.fromhex("03f020e3fdffffea")
# Under -bios CPU 0 runs from address 0 up to the image at 0x8000: there the
# others wait higher up.
HIGH_SPIN_ADDR = 0x00F00000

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
SHIM_PARAM_SECONDARY = 0x3ff8   # where CPUs 1-3 enter 32-bit code instead
SHIM_LOAD = 0x80000
SHIM_RANGE = (SHIM_LOAD, SHIM_LOAD + 0x1000)
# QEMU's own spin code (page 0) for the CPUs a -kernel boot leaves out.
FIRMWARE_SPIN_RANGE = (0, 0x1000)

# The firmware stand-in (bench/shim/firmware.S, stub.S): the 32-bit
# hand-over of the Pi 2, 3 and 4 as their firmware leaves the board. Its code
# lies at FIRMWARE_ADDR (reset +0, CPU 0 in HYP +4, CPUs 1-3 in HYP +8), the
# stub where CPUs 1-3 wait in page 0 below 0x100; it reads these words.
FIRMWARE_ADDR = 0x90000
FIRMWARE_PARAM_IMAGE = 0x3fe0
FIRMWARE_PARAM_DTB = 0x3fe4
FIRMWARE_PARAM_PINS = 0x3fe8
FIRMWARE_PARAM_PERIPH = 0x3fec
PINS_PL011, PINS_MINI_UART = 1, 2
# What config.txt makes of GPIO 14/15: the primary UART routed (the mini
# UART where the PL011 drives Bluetooth), nothing, or the PL011.
FIRMWARE_CONFIGS = ("enable_uart=1", "enable_uart=0", "dtoverlay=disable-bt")

PROMPT = "\x1b[1mKey press reboots...\x1b[m"


# The console UART each board describes to the kernel in the options record.
# QEMU leaves GPIO 14/15 as inputs, so the CPU type picks the UART; the mini
# UART's base rate is the core clock the firmware reports (QEMU: 350 MHz)
# divided by 8.
QEMU_CORE_CLOCK = 350000000
_UART = dict(uart_variant=0, uart_base_hi=0, uart_baud=115200, uart_type=2)
_PL011 = dict(_UART, uart_shift=0, uart_irq=57, uart_base_baud=0)
_MINI_UART = dict(_UART, uart_shift=2, uart_irq=29, uart_base_baud=QEMU_CORE_CLOCK // 8)
# The first bytes of every console: the loader's banner, its line end sent
# as CR LF. Nothing may come before it (a divisor sent through the mini
# UART's data register showed as a stray 0x7b there once).
BANNER_START = "\r\nQ7 Ignistarter"


@dataclasses.dataclass(frozen=True)
class Board:
    qemu: str
    machine: str
    serial: tuple      # QEMU -serial options; the console is the one on stdio
    variant: str       # loader image name in the build directory
    cpus: int
    ram: tuple         # the RAM banks the firmware reports: (first, last) each
    uart: dict         # the console UART as the options record describes it
    plan_modes: tuple  # the modes the plan is compared with the board in
    shim: bool = False  # 64-bit CPUs: entered through the AArch64 shim
    periph: int = 0x3F000000   # the SoC's peripheral base
    standin: bool = False      # the firmware stand-in enters it in mode "hyp"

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
                    "above-near", "above-near-all") + (("hyp",) if self.standin else ())
        return ("svc", "hyp", "svc-all", "hyp-all") + tuple(
            "hyp-%s%s" % (place, cpus) for place in PLACES[1:] for cpus in ("", "-all"))


# The boards' table that the image tool's plan and run read too: name,
# QEMU machine, QEMU program, CPU, CPU count, RAM, console UART, the
# firmware's entry mode, revision word, and whether QEMU emulates the board.
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "boards.tsv")
_COLUMNS = ("name", "machine", "qemu", "cpu", "cpus", "ram", "console", "entry", "revision",
            "run")


def read_table(path=TABLE):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                row = dict(zip(_COLUMNS, line.split()))
                row["cpus"] = int(row["cpus"])
                row["ram"], row["revision"] = int(row["ram"], 16), int(row["revision"], 16)
                row["run"] = row["run"] == "yes"
                rows[row["name"]] = row
    return rows


TABLE_ROWS = read_table()
# The console serial among QEMU's -serial options: the mini UART is the second.
_SERIAL = {"pl011": ("stdio",), "mini-uart": ("null", "stdio")}


def _arm32(machine, variant, ram, uart_base, plan_modes, standin=False):
    """A board QEMU starts in AArch32: the PL011 is the console."""
    row = TABLE_ROWS[machine]
    return Board(row["qemu"], row["machine"], _SERIAL[row["console"]], variant, row["cpus"], ram,
                 dict(_PL011, uart_base=uart_base), plan_modes, periph=uart_base & 0xFF000000,
                 standin=standin)


def _aarch64(machine, ram, plan_modes, uart_base=0x3F215040, uart_irq=29):
    """A 64-bit board, entered through the AArch64 shim: the mini UART (the
    second -serial) is the console. In mode "hyp" the firmware stand-in
    enters it."""
    row = TABLE_ROWS[machine]
    return Board(row["qemu"], row["machine"], _SERIAL[row["console"]], "ignistart", row["cpus"],
                 ram, dict(_MINI_UART, uart_base=uart_base, uart_irq=uart_irq), plan_modes,
                 shim=True, periph=uart_base & 0xFF000000, standin=True)


BOARDS = {
    "raspi2b": _arm32("raspi2b", variant="ignistart", ram=((0, 0x3BFFFFFF),),
                      uart_base=0x3F201000, plan_modes=("link", "hyp"), standin=True),
    "raspi3b": _aarch64("raspi3b", ram=((0, 0x3BFFFFFF),), plan_modes=("svc", "hyp")),
    "raspi3ap": _aarch64("raspi3ap", ram=((0, 0x1BFFFFFF),), plan_modes=("svc",)),
    "raspi4b": _aarch64("raspi4b", ram=((0, 0x3BFFFFFF), (0x40200000, 0x7FFFFFFF)),
                        plan_modes=("hyp", "svc"), uart_base=0xFE215040, uart_irq=125),
    "raspi0": _arm32("raspi0", variant="ignistart-armv6", ram=((0, 0x1BFFFFFF),),
                     uart_base=0x20201000, plan_modes=("kernel",)),
    "raspi1ap": _arm32("raspi1ap", variant="ignistart-armv6", ram=((0, 0x1BFFFFFF),),
                       uart_base=0x20201000, plan_modes=("kernel",)),
}


def time_scale():
    """How many times longer than on a large machine a boot may take here
    (a whole number): the emulated CPUs of the boots running side by side
    share the host's cores, and a machine with fewer than four gives each
    boot less. CTest's limits for the board cases follow it too."""
    cores = len(os.sched_getaffinity(0))
    return max(1, -(-4 // cores))


# What `board.py LIST` prints for CMake: BOARD.MODE pairs, one a line.
MODE_LISTS = {
    "modes": lambda board: board.modes,          # every way the board can be entered
    "plan-modes": lambda board: board.plan_modes,
}


def board_modes(which="modes"):
    return ["%s.%s" % (name, mode) for name, board in BOARDS.items()
            for mode in MODE_LISTS[which](board)]


@dataclasses.dataclass(frozen=True)
class Entry:
    """How a mode enters the image: where it lies, how many CPUs (the first
    ones) enter it, in which CPU mode, and where the others wait."""
    place: str             # a PLACES entry, or QEMU's own loaders "kernel", "bios"
    cpus_in: int
    el: str = None         # "svc" or "hyp" through the shim; None: as QEMU enters
    others: str = "spin"   # "spin", "high-spin" (the bench's b .), "firmware", "shim"
    standin: bool = False  # through the firmware stand-in (others: its page-0 stub)

    def where_others_wait(self):
        if self.others == "shim":
            return SHIM_RANGE
        if self.others == "firmware":
            return FIRMWARE_SPIN_RANGE
        if self.others == "high-spin":
            return (HIGH_SPIN_ADDR, HIGH_SPIN_ADDR + len(SPIN_CODE))
        return (SPIN_ADDR, SPIN_ADDR + len(SPIN_CODE))


def entry(board_name, mode):
    board = BOARDS[board_name]
    if mode not in board.modes:
        raise ValueError("%s cannot be entered as %r (modes: %s)" %
                         (board_name, mode, ", ".join(board.modes)))
    all_cpus = mode == "all-cpus" or mode.endswith("-all")
    cpus_in = board.cpus if all_cpus else 1
    if mode == "hyp" and board.standin:
        # As the firmware enters: CPU 0 at the link address in HYP mode, the
        # others in the stub's loop in page 0.
        return Entry("link", 1, "hyp", "firmware", standin=True)
    if board.shim:
        el, _, rest = mode.partition("-")
        place = rest[:-len("all")].rstrip("-") if all_cpus else rest
        return Entry(place or "link", cpus_in, el, "shim")
    if mode == "kernel":          # QEMU's Linux-style load at 0x10000, CPU 0 only
        return Entry("kernel", 1, others="firmware")
    if mode == "bios":
        # QEMU's firmware load at 0x8000: CPU 0 runs into it from address 0.
        # The others would slide through page 0 as well, and one the host
        # runs late meets what the loader wrote there since (the module
        # information): they wait in the bench's spin instead. Every CPU
        # entering below the link address is "below-all".
        return Entry("bios", 1, others="high-spin")
    if mode == "all-cpus":
        return Entry("link", cpus_in)
    return Entry(mode[:-len("-all")] if all_cpus else mode, cpus_in)


@dataclasses.dataclass(frozen=True)
class Firmware:
    """What the firmware stand-in sets up: the config.txt line that decides
    GPIO 14/15 (FIRMWARE_CONFIGS) and the device tree it passes in r2."""
    config: str = "enable_uart=1"
    dtb: str = None        # a file placed at dtb_addr
    dtb_addr: int = 0

    def pins(self, board):
        if self.config == "enable_uart=0":
            return 0
        if self.config == "dtoverlay=disable-bt" or not board.shim:
            return PINS_PL011
        return PINS_MINI_UART


def console_uart(board_name, firmware=None):
    """The console UART the loader describes to the kernel (None: no
    console) when the firmware set the pins as `firmware` says."""
    board = BOARDS[board_name]
    pins = firmware.pins(board) if firmware else None
    if pins == 0:
        return None
    if pins == PINS_PL011 and board.shim:
        # The BCM2711's interrupts go through its GIC: the PL011 is SPI 121.
        irq = 153 if board.periph == 0xFE000000 else _PL011["uart_irq"]
        return dict(_PL011, uart_base=board.periph + 0x201000, uart_irq=irq)
    return board.uart


def serial_args(board_name, firmware=None):
    """QEMU's -serial options: the console UART's on stdio."""
    board = BOARDS[board_name]
    if board.shim and firmware and firmware.pins(board) == PINS_PL011:
        return ("stdio", "null")
    return board.serial


def place_address(place, image):
    if place == "link":
        return LINK_ADDR
    if place == "below":
        return BELOW_ADDR
    if place == "above":
        return ABOVE_ADDR
    # Above by less than the image's own size: the copy overlaps its source.
    return LINK_ADDR + max(0x1000, (os.path.getsize(image) // 2) & ~0xfff)


def start_problems(console):
    """A console that shows the banner shows it from its first byte on (a
    loader that stops before its banner starts with its message)."""
    if BANNER_START[2:] in console and not console.startswith(BANNER_START):
        return ["the console does not start with the banner's %r but with %r"
                % (BANNER_START, console[:len(BANNER_START)])]
    return []


@dataclasses.dataclass
class Cpu:
    index: int
    pc: int
    aarch64: bool
    mode: int          # the AArch32 CPSR mode bits (None in AArch64)


@dataclasses.dataclass
class Boot_result:
    # What the console printed, line ends as sent.
    console: str
    status: int        # QEMU's exit status (None when killed)
    timed_out: bool
    command: list
    cpus: list = None  # with hold=: every CPU as the monitor showed it

    def end_problems(self):
        """What is wrong with how the boot started and ended: the console
        starts with the banner, and the boot ends in a reset."""
        problems = start_problems(self.console)
        if self.timed_out:
            return problems + ["did not end: no reset within the time limit"]
        if self.status != 0:
            return problems + ["QEMU ended with status %s" % self.status]
        return problems

    def log(self):
        cpus = "".join("\ncpu %d: pc=%x %s"
                       % (c.index, c.pc, "aarch64" if c.aarch64 else "mode=%x" % c.mode)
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


def _spin_others(board, cpus_in, workdir, at=SPIN_ADDR):
    """CPUs from cpus_in on wait in the bench's spin."""
    if cpus_in >= board.cpus:
        return []
    spin = os.path.join(workdir, "spin.bin")
    with open(spin, "wb") as f:
        f.write(SPIN_CODE)
    args = _raw_at(spin, at)
    for cpu in range(cpus_in, board.cpus):
        args += _cpu_at(cpu, at)
    return args


def _entered_at(board, image, addr, cpus_in, workdir):
    """The image placed at addr; CPUs below cpus_in enter it, the rest spin."""
    args = _raw_at(image, addr)
    for cpu in range(cpus_in):
        args += _cpu_at(cpu, addr)
    return args + _spin_others(board, cpus_in, workdir)


def firmware_path(build_dir, part):
    return os.path.join(build_dir, "bench-fw-%s.bin" % part)


def _standin(board, image, build_dir, firmware):
    """The firmware stand-in: its code, its page-0 stub, the image at the link
    address and the device tree where the firmware would have put it."""
    fw = firmware or Firmware()
    args = (_raw_at(firmware_path(build_dir, "firmware"), FIRMWARE_ADDR)
            + _raw_at(firmware_path(build_dir, "stub"), 0) + _raw_at(image, LINK_ADDR)
            + _word_at(FIRMWARE_PARAM_IMAGE, LINK_ADDR)
            + _word_at(FIRMWARE_PARAM_DTB, fw.dtb_addr if fw.dtb else 0)
            + _word_at(FIRMWARE_PARAM_PINS, fw.pins(board))
            + _word_at(FIRMWARE_PARAM_PERIPH, board.periph))
    if fw.dtb:
        args += _raw_at(fw.dtb, fw.dtb_addr)
    if board.shim:
        return (["-kernel", shim_path(build_dir, "hyp")]
                + _word_at(SHIM_PARAM_ENTRY, FIRMWARE_ADDR + 4)
                + _word_at(SHIM_PARAM_SECONDARY, FIRMWARE_ADDR + 8) + args)
    for cpu in range(board.cpus):
        args += _cpu_at(cpu, FIRMWARE_ADDR)
    return args


def qemu_command(board_name, image, mode, workdir, build_dir=None, monitor=None,
                 firmware=None):
    """The QEMU command line that enters `image` on the board in `mode`;
    `firmware` (a Firmware) is what the stand-in sets up in mode "hyp"."""
    board = BOARDS[board_name]
    how = entry(board_name, mode)
    cmd = [board.qemu, "-M", board.machine, "-display", "none", "-no-reboot"]
    if monitor:
        cmd += ["-chardev", "socket,id=mon,path=%s,server=on,wait=off" % monitor,
                "-mon", "chardev=mon,mode=readline"]
    else:
        cmd += ["-monitor", "none"]
    for s in serial_args(board_name, firmware if how.standin else None):
        cmd += ["-serial", s]

    if how.standin:
        build_dir = build_dir or os.path.dirname(os.path.abspath(image))
        cmd += _standin(board, image, build_dir, firmware)
    elif how.place == "kernel":
        cmd += ["-kernel", image]
    elif how.place == "bios":
        cmd += ["-bios", image] + _spin_others(board, 1, workdir, HIGH_SPIN_ADDR)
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


def _monitor_dump(s, command, timeout):
    """The text of one monitor command; "info version" behind it ends it."""
    s.sendall(command + b"\ninfo version\n")
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not re.search(rb"\n\d+\.\d+\.\d+", data):
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        data += chunk
    return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", data.decode("latin-1"))


def read_cpus(monitor, settled=None, patience=3.0, timeout=5.0):
    """Every CPU's registers, through QEMU's human monitor on a socket. With
    `settled`, a CPU thread the host has not run yet gets its time: the board
    runs on in short steps until settled(cpus) holds or patience is over."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(timeout)
        s.connect(monitor)
        give_up = time.monotonic() + patience
        while True:
            cpus = parse_cpus(_monitor_dump(s, b"stop\ninfo registers -a", timeout))
            if settled is None or settled(cpus) or time.monotonic() > give_up:
                return cpus
            _monitor_dump(s, b"cont", timeout)
            time.sleep(0.1)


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
         extra_args=(), hold=None, settled=None, firmware=None):
    """Boots `image` on `board` entered in `mode`.

    keys: (text, key) pairs in order; when the console has shown `text`
    (after the previous trigger), `key` is sent; a callable `key` is called
    with a Console_link instead and talks to the board itself until it
    returns. The boot ends when QEMU
    exits or after `timeout` seconds (times time_scale()), whichever comes
    first. extra_args go
    on QEMU's command line (for example a trace of one address). hold: when
    the console shows this text, every CPU is read and the board ended.
    firmware: what the firmware stand-in sets up (mode "hyp", see Firmware).
    """
    with tempfile.TemporaryDirectory(prefix="bench-") as workdir:
        monitor = os.path.join(workdir, "monitor.sock") if hold else None
        cmd = (qemu_command(board, image, mode, workdir, build_dir, monitor, firmware)
               + list(extra_args))
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        out = bytearray()
        pending = list(keys)
        seen_upto = 0
        deadline = time.monotonic() + timeout * time_scale()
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
                    cpus = read_cpus(monitor, settled)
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
        return Boot_result(console, None if timed_out or cpus is not None else status,
                           timed_out, cmd, cpus)


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["time-scale"]:
        print(time_scale())
        sys.exit(0)
    if len(sys.argv) != 2 or sys.argv[1] not in MODE_LISTS:
        sys.exit("usage: board.py {%s|time-scale}" % ",".join(MODE_LISTS))
    print("\n".join(board_modes(sys.argv[1])))
