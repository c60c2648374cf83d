#!/usr/bin/env python3
"""Boots the demo image on an emulated board with the console on this terminal.

    run_demo.py BUILD_DIR [BOARD] [MODE]

The image is packed from BUILD_DIR/payloads/demo.list (the checking kernel,
ombra0, the roottask and a data module) with the board's loader variant. The
run ends when the kernel resets the board.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import BOARDS, qemu_command  # noqa: E402
from packing import pack_list  # noqa: E402


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[1])
    board = argv[2] if len(argv) > 2 else "raspi2b"
    if board not in BOARDS:
        print("run_demo: unknown board %r (boards: %s)" % (board, ", ".join(BOARDS)),
              file=sys.stderr)
        return 2
    mode = argv[3] if len(argv) > 3 else BOARDS[board].default_mode

    image = pack_list(build_dir, board, os.path.join(build_dir, "payloads", "demo.list"),
                      os.path.join(build_dir, "demo-%s.bin" % BOARDS[board].variant))

    with tempfile.TemporaryDirectory(prefix="run-") as workdir:
        cmd = qemu_command(board, image, mode, workdir, build_dir)
        print("run_demo: %s" % " ".join(cmd), file=sys.stderr)
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
