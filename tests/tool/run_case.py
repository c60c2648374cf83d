#!/usr/bin/env python3
"""`ignistart-image run` on one emulated board: the demo image, packed with the
board's loader variant, boots with its console on a pipe; the loader's log and
the checking kernel's report must show, and the kernel's reset of the board
must end the run with status 0.

    run_case.py BUILD_DIR BOARD [svc|hyp]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from board import time_scale  # noqa: E402

ARMV6_BOARDS = ("raspi0", "raspi1ap")


def main(build_dir, board, entry=None):
    loader = "ignistart-armv6.elf" if board in ARMV6_BOARDS else "ignistart.elf"
    tool = os.path.join(build_dir, "ignistart-image")
    with tempfile.TemporaryDirectory(prefix="run-") as workdir:
        image = os.path.join(workdir, "demo.bin")
        subprocess.run([tool, "pack", os.path.join(build_dir, loader),
                        os.path.join(build_dir, "payloads", "demo.list"), "-o", image],
                       check=True)
        cmd = [tool, "run", image, "--board", board, "--timeout", str(60 * time_scale())]
        if entry:
            cmd += ["--entry", entry]
        # The console's input is a pipe that stays open and silent.
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=90 * time_scale())
    console = out.decode("latin-1").replace("\r\n", "\n")
    problems = []
    if proc.returncode != 0:
        problems.append("exit status %d, expected 0" % proc.returncode)
    for text in ("  Starting kernel kernel.elf at 00100000\n", "KCHK kip addr=103000 ",
                 " kmon_cmd=demo\n", "KCHK done"):
        if text not in console:
            problems.append("the console does not show %r" % text)
    if "Key press reboots" in console:
        problems.append("the loader stopped")
    if problems:
        print("\n".join(problems))
        print("stderr:\n%s\nconsole:\n%s" % (err.decode("latin-1"), console))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
