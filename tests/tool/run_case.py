#!/usr/bin/env python3
"""`ignistart-image run` on one emulated board: the demo image, packed with the
board's loader variant, boots with its console on a pipe; the loader's log and
the checking kernel's report must show, and the kernel's reset of the board
must end the run with status 0. With "wake" the kernel wakes CPU 1 through its
mailbox 3, as the firmware leaves the multi-core boards, and CPU 1 must report
in. With "stop" the image has no kernel: the
loader stops at its reboot prompt, the tool answers it (its stdin is no
terminal), and the reset that follows ends the run with status 3. The console
reaches the pipe without escape sequences.

    run_case.py BUILD_DIR BOARD [svc|hyp|wake|stop]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from board import time_scale  # noqa: E402

ARMV6_BOARDS = ("raspi0", "raspi1ap")


def pack(tool, build_dir, loader, workdir, variant):
    image = os.path.join(workdir, "demo.bin")
    demo = os.path.join(build_dir, "payloads", "demo.list")
    if variant == "wake":
        payloads = os.path.join(build_dir, "payloads")
        wake = os.path.join(workdir, "wake.list")
        with open(wake, "w") as f:
            f.write("kernel %s/kernel.elf -kmon_cmd=demo kchk_wake\nombra0 %s/ombra0.elf\n"
                    "roottask %s/roottask.elf -v\n" % (payloads, payloads, payloads))
        subprocess.run([tool, "pack", loader, wake, "-o", image], check=True)
        return image
    if variant != "stop":
        subprocess.run([tool, "pack", loader, demo, "-o", image], check=True)
        return image
    no_kernel = os.path.join(workdir, "no-kernel.list")
    with open(no_kernel, "w") as f:
        f.write("ombra0 %s\n" % os.path.join(build_dir, "payloads", "ombra0.elf"))
    subprocess.run([tool, "pack", loader, no_kernel, "-o", image, "--allow-no-kernel"],
                   check=True)
    return image


def main(build_dir, board, entry=None):
    stop = entry == "stop"
    loader = "ignistart-armv6.elf" if board in ARMV6_BOARDS else "ignistart.elf"
    tool = os.path.join(build_dir, "ignistart-image")
    with tempfile.TemporaryDirectory(prefix="run-") as workdir:
        image = pack(tool, build_dir, os.path.join(build_dir, loader), workdir, entry)
        cmd = [tool, "run", image, "--board", board, "--timeout", str(60 * time_scale())]
        if entry in ("svc", "hyp"):
            cmd += ["--entry", entry]
        # The console's input is a pipe that stays open and silent.
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=90 * time_scale())
    console = out.decode("latin-1").replace("\r\n", "\n")
    problems = []
    status = 3 if stop else 0
    if proc.returncode != status:
        problems.append("exit status %d, expected %d" % (proc.returncode, status))
    if stop:
        expected = ("No kernel module available", "Key press reboots", "Rebooting.")
    else:
        expected = ("  Starting kernel kernel.elf at 00100000\n", "KCHK kip addr=103000 ",
                    " kmon_cmd=demo\n", "KCHK done")
        if entry == "wake":
            expected += ("KCHK wake cpu=1 ok=1\n",)
        if "Key press reboots" in console:
            problems.append("the loader stopped")
    for text in expected:
        if text not in console:
            problems.append("the console does not show %r" % text)
    # stdout is a pipe: the loader's bold reboot prompt comes without its escape sequences.
    if "\x1b" in console:
        problems.append("the console into a pipe holds escape sequences")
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
