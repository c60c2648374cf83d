#!/usr/bin/env python3
"""One gdb case for CTest: the boot CPU's control registers read through
QEMU's gdb stub (gdb-multiarch in batch mode) while the loader runs and at
the kernel's entry.

    gdb_case.py BUILD_DIR CASE      e.g. gdb.raspi3b.hyp

The image has the standard modules and "-verify". One hardware breakpoint
after the other, at symbols of the linked loader, stops the boot CPU in the
MD5 block ("-verify"), in the module move, in the copy of the kernel's ELF
segments and at the kernel's entry. At each stop in the loader's work the
running regime's control register (HSCTLR in HYP mode, SCTLR otherwise) must
have the MMU, the data cache and the instruction cache on; at the kernel's
entry the MMU and the data cache off and the instruction cache on, the mode
the one the kernel asked for, and after a HYP entry HVBAR is the loader's
table, the virtual timer is off for a supervisor kernel, and an HVC placed
at the entry returns behind itself with every register unchanged.

QEMU reads the SMP bit the caches need (ACTLR.SMP, CPUECTLR.SMPEN) as 0 and
ignores writes, where the boards' firmware sets it: the loader proper then
keeps its caches off. On the ARMv7 boards the cases therefore boot the build
that takes the bit as the firmware's (ignistart-smp-held.elf, one unit
apart), and check that the loader proper says why its caches stay off; the
ARMv6 loader on those boards has no such build and runs with its caches off.

On raspi3b and raspi4b QEMU's stub describes the CPU as AArch64 even while it
runs AArch32 code: gdb's pc and general registers are then the AArch64 ones,
stale since the entry shim's ERET, and gdb cannot tell which breakpoint was
hit. The case therefore reads the AArch32 state through the stub's monitor
command ("monitor info registers": R15, PSR), sets one breakpoint at a time,
and reads the banked registers by their AArch64 names: SCTLR (SCTLR_EL1, the
AArch32 SCTLR), SCTLR_EL2 (HSCTLR), VBAR_EL2 (HVBAR), CNTV_CTL_EL0. On the
32-bit boards the same names hold, but the virtual timer's is CNTV_CTL, and
raspi2b runs in the Secure state, whose bank is SCTLR_S. gdb prints the
monitor's answers on stderr, its own on stdout, each in the order of the
stops. Hardware breakpoints (hbreak) leave the image's bytes alone.

After a HYP entry the loader owns HSCTLR whole (the firmware stand-in leaves
it with CP15BEN clear and Thumb exceptions on): at the kernel's entry it must
hold exactly HSCTLR_LOADER, and for a supervisor kernel HDCR must have no
trap left and HPMN must still be PMCR.N. A loader built for ARMv6 (CP15
barriers, no barrier instructions) stops at whichever of its CP15 barriers
runs first, with a hardware breakpoint on each: CP15BEN must be set there in
the running regime's control register.

A serial case boots an image with "-serialboot" that trusts a key, and
sends it a signed image over the console: the boot CPU stops in the receive
loop and in the SHA-512 block of the signature check, with the caches on,
and at the jump into the received image, with the MMU and the data cache
off.

The cases are in bench/gdb_cases.py.
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import (BOARDS, LINK_ADDR, PROMPT, Boot_result, boot, entry,  # noqa: E402
                   image_path, place_address, qemu_command)
import boot_case  # noqa: E402
import broken_case  # noqa: E402
from gdb_cases import CASES  # noqa: E402
from packing import elf_symbols, payload, write_list  # noqa: E402
import serial_cases  # noqa: E402

SCTLR_M, SCTLR_C, SCTLR_I = 1 << 0, 1 << 2, 1 << 12
SCTLR_CP15BEN = 1 << 5
# server/src/arch/arm/control_bits.h: RES1 bits, CP15BEN and the I-cache on;
# MMU, data cache, alignment checks, Thumb exceptions and big-endian off.
HSCTLR_LOADER = 0x30c51838
HDCR_HPMN = 0x1f
# The ARMv6 barriers: mcr p15, 0, Rt, c7, c10, 4 (DSB) or 5 (DMB), c7, c5, 4 (ISB).
CP15_BARRIER = re.compile(r"^\s*([0-9a-f]+):\s+\S+\s+mcr\S*\s+15, 0, \w+, cr7, "
                          r"(?:cr10, \{[45]\}|cr5, \{4\})", re.M)
MODE_SVC, MODE_HYP = 0x13, 0x1a
HVC_A1 = 0xe1400070            # hvc #0, ARM encoding
GDB_TIMEOUT = 40.0

# The loader's phases in the order a boot passes them: the symbols the
# breakpoints are set at, one after the other (the last one is in the phase).
PHASES = (
    ("md5 block", ("_ZN3Md55blockEPKh",)),
    ("module move", ("_Z10move_bytesPvPKvj",)),
    ("elf segment copy", ("_Z17q7_exec_read_execP10Elf_handlemmmmmml",
                          "_Z14memcpy_alignedPvPKvj")),
)
REGISTERS = ("SCTLR", "SCTLR_EL2", "VBAR_EL2", "MDCR_EL2")
# A serial boot's phases: the receive loop reads every byte through the
# board's get_byte, the signature check hashes in the SHA-512 block.
SERIAL_PHASES = (
    ("serial receive loop", ("_ZN12_GLOBAL__N_115Rpi_serial_boot8get_byteEm",)),
    ("sha512 block", ("_ZN6Sha5125blockEPKh",)),
)
ENTER_SYMBOL = "_ZN12_GLOBAL__N_115Rpi_serial_boot5enterEm"


def text_of(output):
    """What a timed-out run had printed (bytes even in text mode, or None)."""
    if isinstance(output, bytes):
        return output.decode("latin-1")
    return output or ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Script:
    """gdb's commands; every stop prints a block headed "@@ NAME"."""

    def __init__(self, port, aarch64_view):
        # The 32-bit view also has the Secure bank, and another timer name.
        self.extra = (("CNTV_CTL_EL0", "PMCR_EL0") if aarch64_view
                      else ("SCTLR_S", "CNTV_CTL", "PMCR"))
        self.commands = ["set pagination off", "set confirm off",
                         "target remote 127.0.0.1:%d" % port]

    def run_to(self, *addrs):
        """To the first of `addrs` the CPU reaches."""
        self.commands += ["hbreak *0x%x" % a for a in addrs] + ["continue", "delete"]

    def phases(self, phases, symbols):
        """A stop in each phase: through its chain of symbols, then a report."""
        for name, chain in phases:
            for sym in chain:
                self.run_to(symbols[sym] & ~1)
            self.report(name)

    def report(self, name):
        self.commands += ["echo @@ %s\\n" % name, "monitor info registers"]
        for reg in REGISTERS + self.extra:
            self.commands.append('printf "REG %s=%%lx\\n", $%s' % (reg, reg))

    def args(self):
        out = ["gdb-multiarch", "-nx", "-batch"]
        for c in self.commands + ["detach"]:
            out += ["-ex", c]
        return out


def parse_stops(out, err):
    """{stop name: {"pc", "psr", "secure", "regs", register: value}}. gdb
    prints its own output on stdout and the monitor's on stderr, both in the
    order of the stops."""
    stops = {}
    monitor = re.split(r"^CPU#\d+$", err, flags=re.M)[1:]
    for block, cpu in zip(out.split("@@ ")[1:], monitor + [""] * len(out)):
        name, _, body = block.partition("\n")
        values = {k: int(v, 16) for k, v in re.findall(r"^REG (\w+)=([0-9a-f]+)$", body, re.M)}
        r15 = re.search(r"R15=([0-9a-f]{8})", cpu)
        psr = re.search(r"PSR=([0-9a-f]{8}) \S+ \S+ (N?S) ", cpu)
        if r15 and psr:
            values["pc"], values["psr"] = int(r15.group(1), 16), int(psr.group(1), 16)
            values["secure"] = psr.group(2) == "S"
        values["regs"] = re.findall(r"R\d+=[0-9a-f]{8}", cpu)
        stops[name.strip()] = values
    return stops


def own_sctlr(stop):
    """HSCTLR in HYP mode, else SCTLR in the CPU's security state (raspi2b
    starts Secure, the others Non-secure)."""
    if stop["psr"] & 0x1f == MODE_HYP:
        return stop["SCTLR_EL2"]
    return stop["SCTLR_S"] if stop["secure"] else stop["SCTLR"]


def summary(stops):
    """One line per stop: where, in which mode, and the registers read."""
    lines = []
    for name, stop in stops.items():
        regs = " ".join("%s=%08x" % (k, v) for k, v in stop.items()
                        if k not in ("pc", "psr", "regs", "secure"))
        where = "pc=%08x psr=%08x" % (stop.get("pc", 0), stop.get("psr", 0))
        lines.append("%-16s %s %s" % (name, where, regs))
    return "\n".join(lines)


def check_caches(name, stop, data_side_on):
    """The running regime: instruction cache on; MMU and data cache on in the
    loader's work, off at an entry."""
    reg = "HSCTLR" if stop["psr"] & 0x1f == MODE_HYP else "SCTLR"
    v = own_sctlr(stop)
    problems = []
    if not v & SCTLR_I:
        problems.append("%s: %s %08x has the instruction cache off" % (name, reg, v))
    if data_side_on and v & (SCTLR_M | SCTLR_C) != SCTLR_M | SCTLR_C:
        problems.append("%s: %s %08x has the MMU or the data cache off" % (name, reg, v))
    if not data_side_on and v & (SCTLR_M | SCTLR_C):
        problems.append("%s: %s %08x has the MMU or the data cache on" % (name, reg, v))
    return problems


def cp15_barriers(elf):
    """The addresses of the CP15 barrier operations in a loader's code."""
    out = subprocess.run(["arm-none-eabi-objdump", "-d", elf], check=True, capture_output=True,
                         text=True).stdout
    return [int(a, 16) for a in CP15_BARRIER.findall(out)]


def pmcr_counters(stop):
    pmcr = stop.get("PMCR", stop.get("PMCR_EL0", 0))
    return (pmcr >> 11) & 0x1f


def check_hyp_handover(entry, svc_kernel):
    """HSCTLR whole as the loader writes it; a supervisor kernel also gets
    HDCR without traps (HPMN kept) and SCTLR with CP15BEN set."""
    problems = []
    if entry["SCTLR_EL2"] != HSCTLR_LOADER:
        problems.append("kernel entry: HSCTLR %08x, not %08x" % (entry["SCTLR_EL2"], HSCTLR_LOADER))
    if svc_kernel:
        hdcr = entry["MDCR_EL2"]
        if hdcr & ~HDCR_HPMN or hdcr & HDCR_HPMN != pmcr_counters(entry):
            problems.append("kernel entry: HDCR %08x, not HPMN = PMCR.N (%d) alone"
                            % (hdcr, pmcr_counters(entry)))
        if not own_sctlr(dict(entry, psr=MODE_SVC)) & SCTLR_CP15BEN:
            problems.append("kernel entry: SCTLR %08x without CP15BEN" % own_sctlr(entry))
    return problems


def check_phases(phases, stops, hyp_entry, data_side_on, addrs=None):
    """Each phase's stop: there (at its address, where `addrs` has it), in
    the entry's mode, with the caches on (`data_side_on`: the MMU and the
    data cache too)."""
    problems = []
    loader_mode = MODE_HYP if hyp_entry else MODE_SVC
    for name, _ in phases:
        stop = stops.get(name)
        if not stop or "pc" not in stop:
            problems.append("%s: the boot CPU never stopped there" % name)
            continue
        if addrs and stop["pc"] != addrs[name]:
            problems.append("%s: stopped at %08x, not at %08x" % (name, stop["pc"], addrs[name]))
        if stop["psr"] & 0x1f != loader_mode:
            problems.append("%s: mode %x, not the entry's %x" % (name, stop["psr"] & 0x1f,
                                                                 loader_mode))
        problems += check_caches(name, stop, data_side_on)
    return problems


def check_stops(case, stops, addrs, hyp_entry, data_side_on):
    problems = []
    barrier = stops.get("first cp15 barrier")
    if "cp15 barriers" in addrs:
        if not barrier or "pc" not in barrier:
            problems.append("first cp15 barrier: the boot CPU never stopped at one")
        elif barrier["pc"] not in addrs["cp15 barriers"]:
            problems.append("first cp15 barrier: stopped at %08x, no barrier" % barrier["pc"])
        elif not own_sctlr(barrier) & SCTLR_CP15BEN:
            problems.append("first cp15 barrier at %08x: the running regime's control register "
                            "%08x has CP15BEN clear" % (barrier["pc"], own_sctlr(barrier)))
    problems += check_phases(PHASES, stops, hyp_entry, data_side_on, addrs)

    entry = stops.get("kernel entry")
    if not entry or "pc" not in entry:
        return problems + ["kernel entry: the boot CPU never got there"]
    want_mode = MODE_HYP if case.kernel == "kernel-hyp" else MODE_SVC
    if entry["pc"] != addrs["kernel entry"] or entry["psr"] & 0x1f != want_mode:
        problems.append("kernel entry: at %08x in mode %x, not at %08x in mode %x"
                        % (entry["pc"], entry["psr"] & 0x1f, addrs["kernel entry"], want_mode))
    problems += check_caches("kernel entry", entry, False)
    if hyp_entry:
        problems += check_hyp_handover(entry, want_mode == MODE_SVC)
        if entry["VBAR_EL2"] != addrs["hyp_stub_vectors"]:
            problems.append("kernel entry: HVBAR %08x, not the loader's table at %08x"
                            % (entry["VBAR_EL2"], addrs["hyp_stub_vectors"]))
        timer = entry[[r for r in entry if r.startswith("CNTV_CTL")][0]]
        if want_mode == MODE_SVC and timer & 1:
            problems.append("kernel entry: CNTV_CTL %x, the virtual timer is on" % timer)
        back = stops.get("after hvc")
        if not back or "pc" not in back:
            problems.append("hvc: never came back behind the call")
        elif (back["pc"] != entry["pc"] + 4 or back["psr"] != entry["psr"]
              or back["regs"][:15] != entry["regs"][:15]):
            problems.append("hvc: came back at %08x, PSR %08x, %s; entered at %08x, PSR %08x, %s"
                            % (back["pc"], back["psr"], " ".join(back["regs"][:15]),
                               entry["pc"], entry["psr"], " ".join(entry["regs"][:15])))
    return problems


SMP_HELD_LOADER = "ignistart-smp-held.elf"
CACHES_OFF_SMP = re.compile(r"^  Caches stay off: (ACTLR\.SMP|CPUECTLR\.SMPEN) is clear and "
                            r"cannot be set\r?$", re.M)


def case_loader(case, build_dir):
    """The loader ELF a case boots, and whether its caches go on under QEMU:
    the SMP-held build for the ARMv7 loader, the ARMv6 loader itself on the
    single-core ARM1176 (it has no SMP bit) and with its caches off on the
    multi-core boards."""
    board = BOARDS[case.board]
    if case.loader:
        return os.path.join(build_dir, case.loader + ".elf"), board.cpus == 1
    if board.variant == "ignistart":
        return os.path.join(build_dir, SMP_HELD_LOADER), True
    return image_path(build_dir, case.board, "elf"), True


def loader_proper_problems(case, build_dir, workdir):
    """The loader proper on QEMU: its caches stay off for want of the SMP
    bit, and it says so (the ARM1176 has no such bit)."""
    board = BOARDS[case.board]
    if board.cpus == 1:
        return []
    os.mkdir(os.path.join(workdir, "proper"))
    elf = os.path.join(build_dir, case.loader + ".elf") if case.loader else None
    img = broken_case.pack(build_dir, case.board, os.path.join(workdir, "proper"),
                           kernel=case.kernel, elf=elf)
    r = boot(case.board, img.path, case.mode, build_dir=build_dir, timeout=60.0)
    if not CACHES_OFF_SMP.search(r.console):
        return ["the loader proper does not say that its caches stay off for want of the "
                "SMP bit"]
    return []


def run(case, build_dir):
    board = BOARDS[case.board]
    with tempfile.TemporaryDirectory(prefix="gdb-") as workdir:
        elf, data_side_on = case_loader(case, build_dir)
        img = broken_case.pack(build_dir, case.board, workdir, kernel=case.kernel,
                               loader="-verify", elf=elf)
        symbols = elf_symbols(elf)
        with open(os.path.join(build_dir, "payloads", case.kernel + ".elf"), "rb") as f:
            kernel_entry = int.from_bytes(f.read()[0x18:0x1c], "little")
        addrs = {name: symbols[chain[-1]] & ~1 for name, chain in PHASES}
        addrs["kernel entry"] = kernel_entry
        addrs["hyp_stub_vectors"] = symbols.get("hyp_stub_vectors", 0)  # 0: an older loader
        hyp_entry = case.mode.startswith("hyp")

        # Until the self-copy, an image entered elsewhere runs where it lies.
        barriers = cp15_barriers(elf)
        shift = place_address(entry(case.board, case.mode).place, img.path) - LINK_ADDR
        barriers += [a + shift for a in barriers if shift]
        port = free_port()
        script = Script(port, board.shim)
        if barriers:
            addrs["cp15 barriers"] = barriers
            script.run_to(*barriers)
            script.report("first cp15 barrier")
        script.phases(PHASES, symbols)
        script.run_to(kernel_entry)
        script.report("kernel entry")
        if hyp_entry:
            # An HVC in the kernel's place: it must come back behind itself.
            script.commands.append("set {unsigned int}0x%x = 0x%x" % (kernel_entry, HVC_A1))
            script.run_to(kernel_entry + 4)
            script.report("after hvc")

        cmd = qemu_command(case.board, img.path, case.mode, workdir, build_dir)
        cmd += ["-S", "-gdb", "tcp:127.0.0.1:%d" % port]
        qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        try:
            time.sleep(0.2)
            try:
                gdb = subprocess.run(script.args(), capture_output=True, text=True,
                                     timeout=GDB_TIMEOUT)
                out, err, timed_out = gdb.stdout, gdb.stderr, False
            except subprocess.TimeoutExpired as e:
                out, err, timed_out = text_of(e.stdout), text_of(e.stderr), True
        finally:
            qemu.kill()
            console = qemu.communicate()[0].decode("latin-1")
        stops = parse_stops(out, err)
        r = Boot_result("%s\n--- gdb ---\n%s\n%s" % (console, out, summary(stops)), None,
                        timed_out, cmd)
        problems = ["gdb did not finish within %.0f s" % GDB_TIMEOUT] if timed_out else []
        problems += check_stops(case, stops, addrs, hyp_entry, data_side_on)
        problems += loader_proper_problems(case, build_dir, workdir)
        if not problems:
            print(summary(stops))
        return problems, r


def jump_address(elf, symbol):
    """The branch into the received image: the first "bx ip" behind the
    board's enter() (the entry address travels in r12)."""
    start = elf_symbols(elf)[symbol] & ~1
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--start-address=0x%x" % start,
                          "--stop-address=0x%x" % (start + 0x200), elf],
                         check=True, capture_output=True, text=True).stdout
    m = re.search(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{4,8} ?)+\s+bx\s+ip\b", out, re.M)
    return int(m.group(1), 16) if m else None


def signed_images(build_dir, loader, workdir):
    """A base image that trusts a new key and takes an image over its
    console, and an image signed with that key."""
    tool = os.path.join(build_dir, "ignistart-image")
    key = os.path.join(workdir, "board.key")
    subprocess.run([tool, "key", "new", key], check=True, stdout=subprocess.DEVNULL)
    modules = [("kernel", payload(build_dir, "kernel.elf")),
               ("ombra0", payload(build_dir, "ombra0.elf")),
               ("roottask", payload(build_dir, "roottask.elf"))]
    paths = {}
    for name, opts, keys in (("base", "-serialboot", ["--trust", key + ".pub"]),
                             ("sent", "", ["--sign", key])):
        listing = os.path.join(workdir, name + ".list")
        write_list(listing, modules, opts or " ")
        paths[name] = os.path.join(workdir, name + ".bin")
        subprocess.run([tool, "pack", loader, listing, "-o", paths[name]] + keys, check=True,
                       stdout=subprocess.DEVNULL)
    return paths["base"], paths["sent"]


def check_serial_stops(stops, hyp_entry, jump):
    problems = check_phases(SERIAL_PHASES, stops, hyp_entry, True)
    stop = stops.get("received image entry")
    if not stop or "pc" not in stop:
        return problems + ["received image entry: the boot CPU never got there"]
    if stop["pc"] != jump:
        problems.append("received image entry: stopped at %08x, not at %08x" % (stop["pc"], jump))
    v = own_sctlr(stop)
    if v & (SCTLR_M | SCTLR_C):
        problems.append("received image entry: %08x has the MMU or the data cache on" % v)
    return problems


def run_serial(case, build_dir):
    board = BOARDS[case.board]
    with tempfile.TemporaryDirectory(prefix="gdb-") as workdir:
        loader, _ = case_loader(case, build_dir)
        base, sent = signed_images(build_dir, loader, workdir)
        with open(sent, "rb") as f:
            sent_image = f.read()
        symbols = elf_symbols(loader)
        jump = jump_address(loader, ENTER_SYMBOL)
        if jump is None:
            return ["no branch into the received image found in %s" % ENTER_SYMBOL], None

        port = free_port()
        script = Script(port, board.shim)
        script.phases(SERIAL_PHASES, symbols)
        script.run_to(jump)
        script.report("received image entry")
        result = {}

        def debugger():
            time.sleep(0.5)
            try:
                g = subprocess.run(script.args(), capture_output=True, text=True,
                                   timeout=GDB_TIMEOUT * 2)
                result.update(out=g.stdout, err=g.stderr, timed_out=False)
            except subprocess.TimeoutExpired as e:
                result.update(out=text_of(e.stdout), err=text_of(e.stderr), timed_out=True)

        gdb = threading.Thread(target=debugger)
        gdb.start()
        replies = []
        keys = [(serial_cases.ANNOUNCE + "\r\n",
                 lambda link: serial_cases.send(link, sent_image, "good", replies)),
                (PROMPT, "x")]
        r = boot(case.board, base, case.mode, keys=keys, timeout=110.0, build_dir=build_dir,
                 extra_args=["-S", "-gdb", "tcp:127.0.0.1:%d" % port])
        gdb.join()
        stops = parse_stops(result.get("out", ""), result.get("err", ""))
        shown = "%s\n--- gdb ---\n%s\n%s" % (r.console, result.get("out", ""), summary(stops))
        r = Boot_result(shown, r.status, r.timed_out, r.command)
        problems = ["gdb did not finish"] if result.get("timed_out") else []
        problems += check_serial_stops(stops, case.mode.startswith("hyp"), jump)
        if not serial_cases.ENTERING.search(r.console):
            problems.append("the loader did not enter the received image")
        if "KCHK done" not in r.console:
            problems.append("the received image's kernel did not finish its report")
        if not problems:
            print(summary(stops))
        return problems, r


def run_case(case, build_dir):
    return (run_serial if case.serial else run)(case, build_dir)


if __name__ == "__main__":
    sys.exit(boot_case.case_main(sys.argv, CASES, run_case, __doc__))
