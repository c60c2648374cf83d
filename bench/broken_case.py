#!/usr/bin/env python3
"""One broken-image case for CTest: pack the standard image, break it as the
case says, boot it and check that it ends in the loader's message for it,
the reboot prompt and the watchdog reset without entering the kernel, and
that `ignistart-image plan` foresees that very stop.

    broken_case.py BUILD_DIR CASE      e.g. broken.raspi2b.link.not-packed

The cases are in bench/broken_cases.py; the checks are bench/boot_case.py's
fatal path.
"""

import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import boot, image_path  # noqa: E402
import boot_case  # noqa: E402
import boot_cases  # noqa: E402
from broken_cases import CASES, KERNEL  # noqa: E402
import kernel_report as kr  # noqa: E402
from packing import Image, pack_image, payload  # noqa: E402
import plan_case  # noqa: E402


def pack(build_dir, board, workdir, kernel="kernel", loader="", extra=(), elf=None):
    """The standard image: kernel, ombra0, roottask and one text module, plus
    `extra` further (name, bytes) modules; `elf` another loader than the
    board's."""
    files = [("hello.txt", b"hello module\n")] + list(extra)
    for name, data in files:
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    modules = [("kernel", payload(build_dir, kernel + ".elf")),
               ("ombra0", payload(build_dir, "ombra0.elf")),
               ("roottask", payload(build_dir, "roottask.elf"))]
    modules += [("none", os.path.join(workdir, name)) for name, _ in files]
    return Image(pack_image(build_dir, board, modules, workdir, loader_opts=loader, elf=elf))


def fatal_text(case, console):
    """The message the console must end with: the case's own text, or for a
    pattern the text that matches it in front of the reboot prompt."""
    if not case.pattern:
        return case.fatal
    text = console.replace("\r\n", "\n")
    m = re.search("(%s)\n%s\\Z" % (case.fatal, re.escape(boot_case.REBOOT.replace("\r\n", "\n"))),
                  text)
    return m.group(1) if m else case.fatal


def run(case, build_dir):
    with tempfile.TemporaryDirectory(prefix="broken-") as workdir:
        extra = [("m%03d" % i, b"%c" % (i & 0xff)) for i in range(case.extra_modules)]
        img = pack(build_dir, case.board, workdir, case.kernel, case.loader, extra)
        kernel_elf = img.payload_bytes(KERNEL)
        img.build_image = image_path(build_dir, case.board, "bin")
        case.breaks(img)
        img.save()
        # A kernel linked over the loader runs wherever the loader would move
        # it: the console alone tells that it was not started.
        entry = kr.elf_entry_and_phdrs(kernel_elf)[0]
        trace = [] if kr.is_relocatable(kernel_elf) else boot_case.trace_args(workdir, entry)
        r = boot(case.board, img.path, case.mode, timeout=40.0, build_dir=build_dir,
                 extra_args=trace)
        problems = r.end_problems()
        checked = boot_cases.Case(case.board, case.mode, case.what,
                                  fatal=fatal_text(case, r.console), before=case.before,
                                  log_lines=case.log_lines)
        packed = boot_case.Packed(img.path, [], kernel_elf, None, None, None)
        problems += boot_case.check_fatal_boot(checked, packed, r, workdir)
        problems += check_plan(build_dir, case, img.path, r.console)
        return problems, r


def check_plan(build_dir, case, image, console):
    """`ignistart-image plan` foresees the very stop the board came to."""
    status, planned, err = plan_case.plan(build_dir, image, case.board, case.mode)
    if status != 3:
        return ["plan ended with status %d, not the stop: %s" % (status, err.strip())]
    d = plan_case.diff(planned, plan_case.board_lines(console))
    return ["plan and board differ at " + d] if d else []


if __name__ == "__main__":
    sys.exit(boot_case.case_main(sys.argv, CASES, run, __doc__))
