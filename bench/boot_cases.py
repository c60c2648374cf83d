#!/usr/bin/env python3
"""The boot cases of the board bench: one packed image booted on one board in
one entry mode. bench/boot_case.py runs a case; tests/bench/boot.cmake makes
one CTest test of each.

    boot_cases.py          prints the case names, one a line

A case names the files and options that go into the image and what the boot
must end in. Everything the bench then checks is computed from those files.
"""

import dataclasses
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import BOARDS, entry  # noqa: E402

# Filled in with the magic the case writes and the record's address.
PANIC_OPTIONS_MAGIC = ("Could not find kernel options page: found magic 0x%(magic)08x at %(at)x,"
                       " expected 0x51374b43")
PANIC_NO_KIP = ("could not find kernel info page, maybe your kernel is too old: the kernel has no"
                " program header of type 16"
                " and no magic 0x4be63751 at a page start inside its loaded segments")
PANIC_OPTIONS_VERSION = "Cannot boot kernel with incompatible options version: 2, need 3"
MAXMEM_NO_NUMBER = "  WARNING: ignoring '-maxmem=%s': not a decimal number of MiB"
HYP_SWITCH = "  Detected HYP kernel, switching to HYP mode"
HYP_SWITCH_BACK = "  Non-HYP kernel detected but running in HYP mode, switching back."


@dataclasses.dataclass(frozen=True)
class Case:
    board: str
    mode: str                 # entry mode of bench/board.py
    what: str                 # the last part of the test name
    kernel: str = "kernel"    # payload file given the kernel role; None for none
    kernel_args: str = ""     # the kernel module's arguments (kernel options)
    loader: str = ""          # the loader's options
    tasks: tuple = ("ombra0", "roottask")
    data_first: bool = False  # the data modules lead the module list
    # The kernel's options record rewritten to (magic, version): for the
    # loader's options-record panics.
    options_header: tuple = None
    cpu_mode: int = 0x13      # the CPU mode the kernel must be entered in
    ram: list = None          # the RAM banks the loader must use (default: firmware's)
    mod_addr: int = 0x01100000
    preset: int = None        # the fill byte "-presetmem=" must leave in free RAM
    log_lines: tuple = ()     # further lines the loader must print
    wait_key: bool = False    # the loader waits for a key before its banner
    silent: bool = False      # "-noserial": the console stays empty
    fatal: str = None         # the loader must stop with this message...
    before: str = None        # ...right after this line
    no_key: bool = False      # no key is sent: the loader must stay at its prompt
    wake: bool = False        # the kernel wakes CPU 1 from the firmware's spin code
    # The kernel checksums the entry code's parking loop, in which the loader
    # left the CPUs that entered with it: it must be as the loader was built.
    parking_code: bool = False
    # The kernel holds after its report and the bench reads every CPU: those
    # that entered with the boot CPU must sit in the loader's parking code.
    hold: bool = False
    # The image ends off a word, as the image tool wrote images before it
    # padded them: the entry code's copy must still move it.
    unpadded: bool = False
    # Through the firmware stand-in (mode "hyp"): the config.txt line that
    # decides GPIO 14/15 (board.FIRMWARE_CONFIGS; None: "enable_uart=1")...
    firmware: str = None
    # ...and a device tree it passes in r2, placed here: it must reach the
    # kernel byte for byte (and be listed with the loader option "-dtb").
    dtb_at: int = None
    # The kernel reports CNTV_CTL (0 after the loader) and that an HVC came
    # back with its registers.
    hyp_state: bool = False

    @property
    def name(self):
        return "boot.%s.%s.%s" % (self.board, self.mode, self.what)

    @property
    def expected_ram(self):
        return self.ram if self.ram is not None else list(BOARDS[self.board].ram)


def region_text(first, last):
    """A region as the loader prints it (Region::print)."""
    return "  [%9x, %9x] {%9x}" % (first, last, last - first + 1)


def _entry_modes():
    """Every board in every way the firmware or QEMU can enter the image:
    at, below and above its link address, by one CPU and by all at once."""
    cases = []
    for name, board in BOARDS.items():
        for mode in board.modes:
            hyp = entry(name, mode).el == "hyp"
            cases.append(Case(name, mode, "kernel", hold=True,
                              log_lines=(HYP_SWITCH_BACK,) if hyp else ()))
    return cases


def _kernel_variants():
    long_value = "abcdefghijklmnopqrstuvwxyz"
    truncated = ("Warning: -utest_opts= argument too long for feature placeholder. "
                 "Truncated to fit.")
    return [
        Case("raspi2b", "link", "kernel-scan", "kernel-scan"),
        Case("raspi3b", "svc", "kernel-scan", "kernel-scan"),
        Case("raspi1ap", "kernel", "kernel-scan", "kernel-scan"),
        Case("raspi2b", "link", "kernel-pic", "kernel-pic"),
        Case("raspi3ap", "hyp", "kernel-pic", "kernel-pic", log_lines=(HYP_SWITCH_BACK,)),
        Case("raspi0", "kernel", "kernel-pic", "kernel-pic"),
        # Longer than both placeholders: both are cut, each with a warning.
        Case("raspi2b", "kernel", "kernel-utest", "kernel-utest",
             "-utest_opts=" + long_value, log_lines=(truncated, truncated)),
        # The value ends at the blank; the kernel options behind it still count.
        Case("raspi2b", "all-cpus", "kernel-utest-short", "kernel-utest",
             "-utest_opts=ab -wait -kmemsize=0x2000 -kmon_cmd=go"),
        Case("raspi3b", "hyp", "kernel-utest", "kernel-utest",
             "-utest_opts=0123456789abcdef -serial_esc -tbuf_entries=0x40 -out_buf=010",
             log_lines=(HYP_SWITCH_BACK, truncated)),
        # A HYP kernel entered in HYP mode stays there.
        Case("raspi3b", "hyp", "kernel-hyp", "kernel-hyp", cpu_mode=0x1A),
        Case("raspi3ap", "hyp", "kernel-hyp", "kernel-hyp", cpu_mode=0x1A),
        Case("raspi4b", "hyp", "kernel-hyp", "kernel-hyp", cpu_mode=0x1A),
        Case("raspi4b", "hyp", "kernel-pic", "kernel-pic", log_lines=(HYP_SWITCH_BACK,)),
        Case("raspi4b", "hyp-all", "kernel-scan", "kernel-scan", log_lines=(HYP_SWITCH_BACK,)),
    ]


def _loader_options():
    return [
        # Two banks; a bank with an unknown suffix is ignored and the
        # firmware's map is not asked for.
        Case("raspi2b", "link", "mem",
             loader="-mem=64M@0 -mem=16m@0x9000000 -mem=0x1000000@0x8000000",
             ram=[(0, 0x3FFFFFF), (0x8000000, 0x8FFFFFF)]),
        # The modules packed into the second bank.
        Case("raspi3b", "svc", "mem-modaddr",
             loader="-mem=32M@0 -mem=16M@0x8000000 -modaddr 0x8000000",
             ram=[(0, 0x1FFFFFF), (0x8000000, 0x8FFFFFF)], mod_addr=0x8000000),
        Case("raspi2b", "link", "maxmem", loader="-maxmem=512", ram=[(0, 0x1FFFFFFF)],
             log_lines=("  Limiting 'RAM' region " + region_text(0, 0x3BFFFFFF) + " to "
                        + region_text(0, 0x1FFFFFFF) + " due to 512 MB size limit",)),
        Case("raspi0", "kernel", "maxmem", loader="-maxmem=256", ram=[(0, 0xFFFFFFF)],
             log_lines=("  Limiting 'RAM' region " + region_text(0, 0x1BFFFFFF) + " to "
                        + region_text(0, 0xFFFFFFF) + " due to 256 MB size limit",)),
        # A value that is no number: reported, and all the RAM is used.
        Case("raspi2b", "link", "maxmem-no-number", loader="-maxmem=abc",
             log_lines=(MAXMEM_NO_NUMBER % "abc",)),
        # Rounded up to the next page.
        Case("raspi2b", "link", "modaddr", loader="-modaddr 0x2000001", mod_addr=0x2001000),
        Case("raspi3ap", "svc", "modaddr", loader="-modaddr=0x4000000", mod_addr=0x4000000),
        Case("raspi2b", "link", "presetmem", loader="-presetmem=0xaa", preset=0xAA),
        Case("raspi2b", "all-cpus", "parked-cpus", loader="-presetmem=0x3c", preset=0x3C,
             parking_code=True),
        # Only the low byte counts; the data modules lead the table.
        Case("raspi3b", "hyp", "presetmem", loader="-presetmem=0x1ff", preset=0xFF,
             data_first=True, log_lines=(HYP_SWITCH_BACK,)),
        # Every board: nothing the boot placed is lost to the fill.
        Case("raspi3ap", "svc", "presetmem", loader="-presetmem=0x5a", preset=0x5A),
        Case("raspi4b", "hyp", "presetmem", loader="-presetmem=0x77", preset=0x77,
             log_lines=(HYP_SWITCH_BACK,)),
        # The modules packed into the bank above the peripherals' window.
        Case("raspi4b", "hyp", "modaddr", loader="-modaddr=0x40200000", mod_addr=0x40200000,
             log_lines=(HYP_SWITCH_BACK,)),
        Case("raspi0", "kernel", "presetmem", loader="-presetmem=0xc3", preset=0xC3),
        Case("raspi1ap", "kernel", "presetmem", loader="-presetmem=0", preset=0, data_first=True),
        Case("raspi2b", "link", "wait", loader="-wait", wait_key=True),
        Case("raspi3b", "svc", "wait", loader="-wait", wait_key=True),
        Case("raspi2b", "link", "noserial", loader="-noserial", silent=True),
        # Without a console "-wait" does not wait.
        Case("raspi3b", "svc", "noserial-wait", loader="-noserial -wait", silent=True),
        # Without ombra0 and roottask the boot goes on after two warnings.
        Case("raspi2b", "link", "kernel-only", tasks=(),
             log_lines=("  WARNING: No ombra0 module specified -- setup might not boot!",
                        "  WARNING: No roottask module specified -- setup might not boot!")),
        Case("raspi1ap", "kernel", "data-first", data_first=True),
        Case("raspi2b", "kernel", "unpadded", unpadded=True),
        Case("raspi2b", "above-near-all", "unpadded", unpadded=True, hold=True),
        Case("raspi4b", "hyp-below-all", "unpadded", unpadded=True, hold=True,
             log_lines=(HYP_SWITCH_BACK,)),
        Case("raspi0", "kernel", "unpadded", unpadded=True),
        # After the handoff CPU 1 still waits in QEMU's spin code at page 0.
        Case("raspi2b", "kernel", "wake", kernel_args="kchk_wake", wake=True),
        # RAM given by "-mem=" and preset: the firmware's spin page stays.
        Case("raspi2b", "kernel", "wake-mem-preset", kernel_args="kchk_wake", wake=True,
             loader="-mem=0x3c000000@0 -presetmem=0xaa", ram=[(0, 0x3BFFFFFF)], preset=0xAA),
    ]


def _fatal_paths():
    no_switch = "\nNo switching functionality available on this platform.\n"
    no_ombra0 = ("  WARNING: No ombra0 module specified -- setup might not boot!",)
    return [
        Case("raspi2b", "link", "no-kernel", kernel=None, fatal="No kernel module available"),
        Case("raspi3b", "svc", "no-kernel", kernel=None, fatal="No kernel module available"),
        Case("raspi4b", "hyp", "no-kernel", kernel=None, fatal="No kernel module available"),
        # The reboot prompt waits for its key.
        Case("raspi2b", "link", "no-kernel-no-key", kernel=None,
             fatal="No kernel module available", no_key=True),
        # A file without a KIP in the kernel role.
        Case("raspi2b", "link", "no-kip", kernel="ombra0", tasks=("roottask",),
             fatal=PANIC_NO_KIP,
             before="  find kernel info page...", log_lines=no_ombra0),
        Case("raspi0", "kernel", "no-kip", kernel="ombra0", tasks=("roottask",),
             fatal=PANIC_NO_KIP,
             before="  find kernel info page...", log_lines=no_ombra0),
        Case("raspi2b", "link", "no-kopts", options_header=(0, 3), fatal=PANIC_OPTIONS_MAGIC),
        Case("raspi3ap", "hyp", "no-kopts", "kernel-scan", options_header=(0, 3),
             fatal=PANIC_OPTIONS_MAGIC, log_lines=(HYP_SWITCH_BACK,)),
        Case("raspi2b", "link", "kopts-version", options_header=(0x51374B43, 2),
             fatal=PANIC_OPTIONS_VERSION),
        Case("raspi1ap", "kernel", "kopts-version", "kernel-scan",
             options_header=(0x51374B43, 2), fatal=PANIC_OPTIONS_VERSION),
        Case("raspi2b", "link", "bogus-modaddr", loader="-modaddr 0xffffffff",
             fatal="Bogus '-modaddr 0xffffffff' parameter\n"),
        # A HYP kernel entered in SVC mode: the loader cannot switch up.
        Case("raspi3b", "svc", "kernel-hyp", "kernel-hyp", fatal=no_switch, before=HYP_SWITCH),
        Case("raspi2b", "link", "kernel-hyp", "kernel-hyp", fatal=no_switch, before=HYP_SWITCH),
        Case("raspi4b", "svc", "kernel-hyp", "kernel-hyp", fatal=no_switch, before=HYP_SWITCH),
        Case("raspi0", "kernel", "kernel-hyp", "kernel-hyp",
             fatal="\nCPU does not support Virtualization Extensions\n", before=HYP_SWITCH),
    ]


def _pi4():
    """The Pi 4's own run of the other tables' cases, entered in HYP mode as
    its firmware does; its second RAM bank lies above the peripherals."""
    back = (HYP_SWITCH_BACK,)
    truncated = ("Warning: -utest_opts= argument too long for feature placeholder. "
                 "Truncated to fit.")
    return [
        Case("raspi4b", "hyp", "kernel-utest", "kernel-utest", "-utest_opts=0123456789abcdef",
             log_lines=back + (truncated,)),
        Case("raspi4b", "hyp", "mem", loader="-mem=64M@0 -mem=32M@0x40200000",
             ram=[(0, 0x3FFFFFF), (0x40200000, 0x421FFFFF)], log_lines=back),
        Case("raspi4b", "hyp", "maxmem", loader="-maxmem=1024",
             ram=[(0, 0x3BFFFFFF), (0x40200000, 0x441FFFFF)],
             log_lines=back + ("  Limiting 'RAM' region " + region_text(0x40200000, 0x7FFFFFFF)
                               + " to " + region_text(0x40200000, 0x441FFFFF)
                               + " due to 1024 MB size limit",)),
        Case("raspi4b", "hyp", "wait", loader="-wait", wait_key=True, log_lines=back),
        Case("raspi4b", "hyp", "noserial", loader="-noserial", silent=True),
        Case("raspi4b", "hyp", "kernel-only", tasks=(), log_lines=back + (
            "  WARNING: No ombra0 module specified -- setup might not boot!",
            "  WARNING: No roottask module specified -- setup might not boot!")),
        Case("raspi4b", "hyp-all", "data-first", data_first=True, hold=True, log_lines=back),
        Case("raspi4b", "hyp", "no-kip", kernel="ombra0", tasks=("roottask",),
             fatal=PANIC_NO_KIP,
             before="  find kernel info page...",
             log_lines=("  WARNING: No ombra0 module specified -- setup might not boot!",)),
        Case("raspi4b", "hyp", "no-kopts", "kernel-scan", options_header=(0, 3),
             fatal=PANIC_OPTIONS_MAGIC, log_lines=back),
        Case("raspi4b", "hyp", "kopts-version", options_header=(0x51374B43, 2),
             fatal=PANIC_OPTIONS_VERSION, log_lines=back),
        Case("raspi4b", "hyp", "bogus-modaddr", loader="-modaddr 0xffffffff",
             fatal="Bogus '-modaddr 0xffffffff' parameter\n"),
    ]


def _firmware():
    """The firmware's own hand-over through the stand-in (mode "hyp"): CPU 0
    alone in HYP mode, the others in the firmware's page-0 stub, the pins as
    config.txt sets them, a device tree in r2."""
    back = (HYP_SWITCH_BACK,)
    cases = [Case("raspi2b", "hyp", "kernel-hyp", "kernel-hyp", cpu_mode=0x1A)]
    for board in ("raspi2b", "raspi3b", "raspi4b"):
        cases += [
            # CPU 1 still waits on its mailbox 3 in the stub and comes when called.
            Case(board, "hyp", "wake", kernel_args="kchk_wake", wake=True, log_lines=back),
            # The virtual timer off and an HVC that returns.
            Case(board, "hyp", "hyp-state", kernel_args="kchk_cntv kchk_hvc", hyp_state=True,
                 log_lines=back),
            # Neither UART on the pins: no console, and the kernel all the same.
            Case(board, "hyp", "enable-uart-0", firmware="enable_uart=0", silent=True),
        ]
    cases += [
        # The PL011 on the pins in place of the mini UART.
        Case("raspi3b", "hyp", "disable-bt", firmware="dtoverlay=disable-bt", log_lines=back),
        Case("raspi4b", "hyp", "disable-bt", firmware="dtoverlay=disable-bt", log_lines=back),
        # The tree where the modules would be packed, and at 0x100 running past
        # page 0; listed to the kernel only with "-dtb".
        Case("raspi2b", "hyp", "dtb-modaddr", loader="-dtb", dtb_at=0x01100000, log_lines=back),
        Case("raspi3b", "hyp", "dtb-modaddr-kept", dtb_at=0x01100000, log_lines=back),
        Case("raspi2b", "hyp", "dtb-page0", dtb_at=0x100, log_lines=back),
        Case("raspi4b", "hyp", "dtb-page0", loader="-dtb", dtb_at=0x100, log_lines=back),
        # Nothing of it is lost to the memory preset.
        Case("raspi4b", "hyp", "dtb-presetmem", loader="-dtb -presetmem=0x5a", preset=0x5A,
             dtb_at=0x01100000, log_lines=back),
    ]
    return cases


def _all_cases():
    return (_entry_modes() + _kernel_variants() + _loader_options() + _fatal_paths()
            + _pi4() + _firmware())


CASES = {c.name: c for c in _all_cases()}


if __name__ == "__main__":
    if len(CASES) != len(_all_cases()):
        sys.exit("boot_cases: two cases share a name")
    print("\n".join(CASES))
