"""The board bench: boots loader images on QEMU's Raspberry Pi models and
returns what the serial console showed.

    from board import boot
    r = boot("raspi2b", "build/ignistart.bin", "link")
    r.console, r.status, r.timed_out

Every boot runs with -no-reboot, so the loader's watchdog reset ends QEMU;
a boot that runs past its time limit is killed and reported as timed out.
The bench owns the console connection (a pipe), never the terminal.
"""

import dataclasses
import os
import selectors
import subprocess
import tempfile
import time

LINK_ADDR = 0x01000000
# A CPU the bench does not send into the image waits here: "b ." at 0x4000,
# far from every place an image is put.
SPIN_ADDR = 0x4000
SPIN_CODE = bytes.fromhex("feffffea")

PROMPT = "\x1b[1mKey press reboots...\x1b[m"


@dataclasses.dataclass(frozen=True)
class Board:
    qemu: str
    machine: str
    serial: tuple      # QEMU -serial options; the console is the one on stdio
    variant: str       # loader image name in the build directory
    cpus: int
    modes: tuple       # the ways an image can be entered on this board
    # What the emulated console shows that real hardware would not: QEMU's
    # mini UART has no divisor latch, so the low byte of the divisor that
    # the loader programs (350 MHz / (8 x 115200) - 1 = 0x17b) goes out as a
    # character.
    start_noise: str = ""


BOARDS = {
    "raspi2b": Board("qemu-system-arm", "raspi2b", ("stdio",), "ignistart", 4,
                     ("link", "all-cpus", "kernel", "bios", "above", "above-near")),
    "raspi3b": Board("qemu-system-aarch64", "raspi3b", ("null", "stdio"), "ignistart", 4,
                     ("svc", "hyp"), "\x7b"),
    "raspi3ap": Board("qemu-system-aarch64", "raspi3ap", ("null", "stdio"), "ignistart", 4,
                      ("svc", "hyp"), "\x7b"),
    "raspi0": Board("qemu-system-arm", "raspi0", ("stdio",), "ignistart-armv6", 1, ("kernel",)),
    "raspi1ap": Board("qemu-system-arm", "raspi1ap", ("stdio",), "ignistart-armv6", 1,
                      ("kernel",)),
}


@dataclasses.dataclass
class Boot_result:
    console: str       # what the console printed, line ends as sent (the
                       # board's start_noise removed)
    status: int        # QEMU's exit status (None when killed)
    timed_out: bool
    command: list

    def log(self):
        return ("command: %s\nstatus: %s%s\nconsole:\n%s" %
                (" ".join(self.command), self.status,
                 " (timed out)" if self.timed_out else "", self.console))


def image_path(build_dir, board, ext="bin"):
    return os.path.join(build_dir, "%s.%s" % (BOARDS[board].variant, ext))


def shim_path(build_dir, mode):
    return os.path.join(build_dir, "bench-shim-%s.elf" % mode)


def _raw_at(image, addr):
    return ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, addr)]


def _cpu_at(cpu, addr):
    return ["-device", "loader,addr=0x%x,cpu-num=%d" % (addr, cpu)]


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


def qemu_command(board_name, image, mode, workdir, build_dir=None):
    """The QEMU command line that enters `image` on the board in `mode`."""
    board = BOARDS[board_name]
    if mode not in board.modes:
        raise ValueError("%s cannot be entered as %r (modes: %s)" %
                         (board_name, mode, ", ".join(board.modes)))
    cmd = [board.qemu, "-M", board.machine, "-display", "none", "-monitor", "none",
           "-no-reboot"]
    for s in board.serial:
        cmd += ["-serial", s]

    size = os.path.getsize(image)
    if mode == "link":            # one CPU, at the link address
        cmd += _entered_at(board, image, LINK_ADDR, 1, workdir)
    elif mode == "all-cpus":      # every CPU at once: the others must park
        cmd += _entered_at(board, image, LINK_ADDR, board.cpus, workdir)
    elif mode == "kernel":        # Linux-style load at 0x10000: copies itself up
        cmd += ["-kernel", image]
    elif mode == "bios":          # at 0x8000: copies itself up
        cmd += ["-bios", image]
    elif mode == "above":         # well above: copies itself down
        cmd += _entered_at(board, image, LINK_ADDR + 0x200000, 1, workdir)
    elif mode == "above-near":    # above by less than its own size
        offset = max(0x1000, (size // 2) & ~0xfff)
        cmd += _entered_at(board, image, LINK_ADDR + offset, 1, workdir)
    elif mode in ("svc", "hyp"):  # AArch64 shim drops to AArch32 in that mode
        build_dir = build_dir or os.path.dirname(os.path.abspath(image))
        cmd += ["-kernel", shim_path(build_dir, mode)] + _raw_at(image, LINK_ADDR)
    return cmd


def boot(board, image, mode, keys=((PROMPT, "x"),), timeout=20.0, build_dir=None,
         extra_args=()):
    """Boots `image` on `board` entered in `mode`.

    keys: (text, key) pairs in order; when the console has shown `text`
    (after the previous trigger), `key` is sent. The boot ends when QEMU
    exits or after `timeout` seconds, whichever comes first. extra_args go
    on QEMU's command line (for example a trace of one address).
    """
    with tempfile.TemporaryDirectory(prefix="bench-") as workdir:
        cmd = qemu_command(board, image, mode, workdir, build_dir) + list(extra_args)
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        out = bytearray()
        pending = list(keys)
        seen_upto = 0
        deadline = time.monotonic() + timeout
        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)
        timed_out = False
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
                    proc.stdin.write(key.encode())
                    proc.stdin.flush()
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
        return Boot_result(console, None if timed_out else status, timed_out, cmd)
