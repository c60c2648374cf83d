#!/usr/bin/env python3
"""One crash case for CTest: the loader's crash report on an emulated board.
The loader option "-crashtest" provokes a data abort (alignment checking on,
a word from an odd address) before the boot driver runs; the exception
vectors must report it with the mode's fault registers, then show the
reboot prompt and reset on the key. A CPU entered in HYP mode takes it
through HVBAR and reports HSR and HDFAR, one in supervisor mode through
VBAR with DFSR and DFAR. With "-crashtest=hyp-trap" a loader entered in HYP
mode drops to supervisor mode as its hand-over does, with WFI trapped to HYP
mode: the parking code's HYP table must send the trap to the report.

    crash_case.py BUILD_DIR CASE    e.g. crash.raspi2b.link

The cases are in bench/crash_cases.py.
"""

import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import LINK_ADDR, boot  # noqa: E402
import boot_case  # noqa: E402
import broken_case  # noqa: E402
from crash_cases import CASES  # noqa: E402

ALIGNMENT_FAULT = 0x1          # DFSR / HSR.ISS fault status of an alignment fault
HSR_DATA_ABORT_SAME_MODE = 0x25
HSR_WFI_WFE = 0x01

_HEX = "([0-9a-f]{8})"


def check_trap_report(case, text):
    """A WFI trapped from supervisor mode: reported as a HYP trap with the
    WFI's own address (ELR_hyp) and HSR, not returned to for ever."""
    m = re.search(r"\nUnexpected exception: Hyp trap in SVC mode\n"
                  r"  return address %s, SPSR %s\n  HSR %s\nLoader stopped\.\n%s\Z"
                  % (_HEX, _HEX, _HEX, re.escape(boot_case.REBOOT.replace("\r\n", "\n"))), text)
    if not m:
        return ["no HYP trap report ending in the reboot prompt"]
    ret, spsr, status = (int(g, 16) for g in m.groups())
    problems = []
    if spsr & 0x1f != 0x13:
        problems.append("SPSR %08x: not supervisor mode, where the WFI ran" % spsr)
    if status >> 26 != HSR_WFI_WFE or status & 1:
        problems.append("HSR %08x: not a trapped WFI" % status)
    if not LINK_ADDR <= ret < LINK_ADDR + 0x10000:
        problems.append("return address %08x is not in the loader" % ret)
    return problems


def check_report(case, console):
    """The report's lines, right before the reboot prompt."""
    text = console.replace("\r\n", "\n")
    if case.hyp_trap:
        return check_trap_report(case, text)
    mode = "HYP" if case.hyp else "SVC"
    fault = (r"  HSR %s, HDFAR %s" if case.hyp else r"  DFSR %s, DFAR %s") % (_HEX, _HEX)
    m = re.search(r"\nUnexpected exception: Data abort in %s mode\n"
                  r"  return address %s, SPSR %s\n%s\nLoader stopped\.\n%s\Z"
                  % (mode, _HEX, _HEX, fault,
                     re.escape(boot_case.REBOOT.replace("\r\n", "\n"))), text)
    if not m:
        return ["no crash report ending in the reboot prompt"]
    ret, spsr, status, address = (int(g, 16) for g in m.groups())
    problems = []
    if spsr & 0x1f != (0x1a if case.hyp else 0x13):
        problems.append("SPSR %08x: not the mode the loader ran in" % spsr)
    if address & 3 != 1:
        problems.append("fault address %08x is not the odd address loaded from" % address)
    if case.hyp:
        if status >> 26 != HSR_DATA_ABORT_SAME_MODE or status & 0x3f != 0x21:
            problems.append("HSR %08x: not an alignment fault taken in HYP mode" % status)
    elif status & 0x40f != ALIGNMENT_FAULT:
        problems.append("DFSR %08x: not an alignment fault" % status)
    if not LINK_ADDR <= ret < LINK_ADDR + 0x10000:
        problems.append("return address %08x is not in the loader" % ret)
    return problems


def run(case, build_dir):
    with tempfile.TemporaryDirectory(prefix="crash-") as workdir:
        img = broken_case.pack(build_dir, case.board, workdir,
                               loader="-crashtest=hyp-trap" if case.hyp_trap else "-crashtest")
        r = boot(case.board, img.path, case.mode, timeout=40.0, build_dir=build_dir)
        problems = r.end_problems()
        problems += check_report(case, r.console)
        if "KCHK " in r.console:
            problems.append("the kernel was entered")
        return problems, r


if __name__ == "__main__":
    sys.exit(boot_case.case_main(sys.argv, CASES, run, __doc__))
