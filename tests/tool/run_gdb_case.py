#!/usr/bin/env python3
"""`ignistart-image run --gdb` on the emulated Pi 2B: the debugger attaches
with the command line the tool prints, breaks at the kernel's entry, reads
the AArch32 registers there, and lets the board go on to the kernel's reset.

    run_gdb_case.py BUILD_DIR
"""

import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from board import time_scale  # noqa: E402

KERNEL_ENTRY = 0x100000
MODE_SVC = 0x13


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def attach_line(proc, err_path, timeout=30):
    """The gdb-multiarch command line the tool printed on stderr."""
    deadline = time.monotonic() + timeout * time_scale()
    while time.monotonic() < deadline and proc.poll() is None:
        with open(err_path) as f:
            m = re.search(r"^  (gdb-multiarch .*)$", f.read(), re.M)
        if m:
            return shlex.split(m.group(1))
        time.sleep(0.1)
    return None


def main(build_dir):
    if not shutil.which("gdb-multiarch"):
        print("gdb-multiarch is not installed (scripts/setup.sh installs it)")
        return 77
    tool = os.path.join(build_dir, "ignistart-image")
    kernel = os.path.join(build_dir, "payloads", "kernel.elf")
    with tempfile.TemporaryDirectory(prefix="run-gdb-") as workdir:
        image = os.path.join(workdir, "demo.bin")
        subprocess.run([tool, "pack", os.path.join(build_dir, "ignistart.elf"),
                        os.path.join(build_dir, "payloads", "demo.list"), "-o", image],
                       check=True)
        err_path = os.path.join(workdir, "stderr")
        with open(err_path, "w") as err:
            proc = subprocess.Popen([tool, "run", image, "--board", "raspi2b",
                                     "--timeout", str(90 * time_scale()),
                                     "--gdb=%d" % free_port(), "--symbols", kernel],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        gdb = attach_line(proc, err_path)
        problems = []
        if not gdb:
            problems.append("the tool printed no gdb-multiarch command line")
            proc.kill()
            out = b""
        else:
            regs = subprocess.run(gdb + ["-batch", "-ex", "break *0x%x" % KERNEL_ENTRY,
                                         "-ex", "continue", "-ex", "p/x $pc", "-ex", "p/x $cpsr",
                                         "-ex", "continue"],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=90 * time_scale())
            values = re.findall(r"^\$\d+ = (0x[0-9a-f]+)$", regs.stdout, re.M)
            if len(values) < 2:
                problems.append("gdb read no registers:\n" + regs.stdout + regs.stderr)
            else:
                pc, cpsr = int(values[0], 16), int(values[1], 16)
                if pc != KERNEL_ENTRY:
                    problems.append("stopped at pc %#x, not at the kernel's entry" % pc)
                if cpsr & 0x1f != MODE_SVC or cpsr & 0x20:
                    problems.append("cpsr %#x: not ARM state in supervisor mode" % cpsr)
            out, _ = proc.communicate(timeout=90 * time_scale())
        with open(err_path) as f:
            err_text = f.read()
    console = out.decode("latin-1")
    if proc.returncode != 0:
        problems.append("exit status %s, expected 0" % proc.returncode)
    if "KCHK done" not in console:
        problems.append("the kernel did not finish")
    if problems:
        print("\n".join(problems))
        print("stderr:\n%s\nconsole:\n%s" % (err_text, console))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
