#!/usr/bin/env python3
"""The example kernel of the README (examples/hello-kernel) on the emulated
boards. It is packed with ombra0, the roottask and a text module, booted as
the board's firmware enters, and must print its one line (the platform name
from the KIP, the number of modules from the MBI, its CPU mode, the console
UART from the options record) on that console and reset the board through
the watchdog, without the loader's reboot prompt.

    example_case.py                  prints the case names, one a line
    example_case.py BUILD_DIR CASE   boots one case (example.<board>.<mode>)
"""

import dataclasses
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import BOARDS, PROMPT, boot  # noqa: E402
import boot_case  # noqa: E402
import broken_case  # noqa: E402

MODULES = 4    # the kernel, ombra0, the roottask and the text module


@dataclasses.dataclass(frozen=True)
class Example:
    board: str
    mode: str

    @property
    def name(self):
        return "example.%s.%s" % (self.board, self.mode)


CASES = {c.name: c for c in [Example(b, BOARDS[b].default_mode) for b in BOARDS]
         + [Example("raspi2b", "all-cpus"), Example("raspi4b", "svc")]}


def expected_line(board):
    uart = BOARDS[board].uart
    kind = "mini UART" if uart["uart_shift"] == 2 else "PL011"
    return ("hello-kernel: platform rpi, %d modules, SVC mode, console %s at 0x%08x"
            % (MODULES, kind, uart["uart_base"]))


def check_console(case, console):
    line = expected_line(case.board)
    at = console.find("hello-kernel:")
    if at < 0:
        return ["the kernel printed nothing; expected %r" % line]
    problems = boot_case.check_line_formats(console[:at])
    if console[at:] != line + "\r\n":
        problems.append("the kernel's output is %r, expected %r" % (console[at:], line + "\r\n"))
    if PROMPT in console:
        problems.append("the loader showed its reboot prompt")
    return problems


def run(case, build_dir):
    with tempfile.TemporaryDirectory(prefix="example-") as workdir:
        img = broken_case.pack(build_dir, case.board, workdir, kernel="hello-kernel")
        r = boot(case.board, img.path, case.mode, keys=(), timeout=40.0,
                 build_dir=build_dir)
        problems = r.end_problems()
        problems += check_console(case, r.console)
        return problems, r


def main(argv):
    if len(argv) == 1:
        print("\n".join(CASES))
        return 0
    return boot_case.case_main(argv, CASES, run, __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
