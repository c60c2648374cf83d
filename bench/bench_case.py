#!/usr/bin/env python3
"""One bench case for CTest: boot the loader image as linked and check that
it stops with the image tool's message, the reboot prompt and a reset.

    bench_case.py BUILD_DIR BOARD MODE
    bench_case.py --list           every BOARD.MODE, one a line
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board as bench  # noqa: E402

EXPECTED = ("ignistart ELF file post-processing did not run\r\n"
            "\r\n" + bench.PROMPT + "\r\n"
            "Rebooting.\r\n"
            "\r\n")


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join("%s.%s" % (name, mode) for name, board in bench.BOARDS.items()
                        for mode in board.modes))
        return 0
    build_dir, board, mode = sys.argv[1:4]
    r = bench.boot(board, bench.image_path(build_dir, board), mode, build_dir=build_dir)
    problems = []
    if r.timed_out:
        problems.append("did not end: no watchdog reset within the time limit")
    elif r.status != 0:
        problems.append("QEMU ended with status %s" % r.status)
    if r.console != EXPECTED:
        problems.append("console differs\nexpected: %r\nactual:   %r" % (EXPECTED, r.console))
    if problems:
        print("FAIL %s.%s: %s\n%s" % (board, mode, "; ".join(problems), r.log()))
        return 1
    print("ok %s.%s" % (board, mode))
    return 0


if __name__ == "__main__":
    sys.exit(main())
