#!/usr/bin/env python3
"""The bare loader on a board: boot the loader image as linked, before the
image tool appended anything, and check that it stops with "ignistart ELF
file post-processing did not run", the reboot prompt and a reset. One CTest
test per BOARD.MODE of the board table (board.<board>.<mode>).

    bare_loader_case.py BUILD_DIR BOARD MODE
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import PROMPT, boot, image_path  # noqa: E402

EXPECTED = ("ignistart ELF file post-processing did not run\r\n"
            "\r\n" + PROMPT + "\r\n"
            "Rebooting.\r\n"
            "\r\n")


def main():
    build_dir, board, mode = sys.argv[1:4]
    r = boot(board, image_path(build_dir, board), mode, build_dir=build_dir)
    problems = r.end_problems()
    if r.console != EXPECTED:
        problems.append("console differs\nexpected: %r\nactual:   %r" % (EXPECTED, r.console))
    if problems:
        print("FAIL %s.%s: %s\n%s" % (board, mode, "; ".join(problems), r.log()))
        return 1
    print("ok %s.%s" % (board, mode))
    return 0


if __name__ == "__main__":
    sys.exit(main())
