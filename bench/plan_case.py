#!/usr/bin/env python3
"""The plan against the board: for a table of images, what
`ignistart-image plan` says equals what the emulated board prints from the
banner's end to "  Starting kernel " (or to the stop), line for line.

    plan_case.py BUILD_DIR BOARD MODE      compare every image of the table

Only the build line differs between the two, and it is not compared.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import PROMPT, Firmware, boot, entry  # noqa: E402
import device_tree  # noqa: E402
from packing import pack_image, payload  # noqa: E402

STOP_TEXT = "\n\n" + PROMPT

# (name, loader options, kernel file, further list lines, bytes to flip after packing)
CASES = [
    ("base", "", "kernel.elf", ["none data.bin"], ()),
    ("scan", "", "kernel-scan.elf", [], ()),
    ("pic", "", "kernel-pic.elf", ["none data.bin"], ()),
    ("utest", "", "kernel-utest.elf -utest_opts=abc", [], ()),
    ("hyp-kernel", "", "kernel-hyp.elf", [], ()),
    ("modaddr", "-modaddr 0x02345000", "kernel.elf", ["none data.bin"], ()),
    ("mem", "-mem=128M@0 -maxmem=100", "kernel.elf", [], ()),
    ("wait", "-wait", "kernel.elf", [], ()),
    ("presetmem", "-presetmem=0x5a", "kernel.elf", ["none data.bin"], ()),
    ("verify", "-verify", "kernel.elf", ["none data.bin"], ()),
    ("verify-corrupt", "-verify", "kernel.elf", ["none data.bin"], ("data.bin",)),
    ("no-kernel", "", None, [], ()),
]
# Where the firmware stand-in enters: the same with a device tree in r2.
# (name, loader options, the tree's address)
DTB_CASES = [
    ("dtb-modaddr", "-dtb", 0x01100000),
    ("dtb-page0", "", 0x100),
]


def write_data(workdir, size=5000):
    path = os.path.join(workdir, "data.bin")
    with open(path, "wb") as f:
        f.write(bytes((i * 7 + 3) & 0xff for i in range(size)))
    return path


def pack(build_dir, board, workdir, name, options, kernel, extra):
    modules = [("kernel", payload(build_dir, kernel))] if kernel else []
    modules += [("ombra0", payload(build_dir, "ombra0.elf")),
                ("roottask", payload(build_dir, "roottask.elf"))]
    modules += [tuple(line.split(" ", 1)) for line in extra]
    return pack_image(build_dir, board, modules, workdir, "%s-%s" % (name, board), options)


def flip_payload_byte(image, payload_path):
    """Corrupts the packed copy of a payload: its first byte, found by content."""
    with open(payload_path, "rb") as f:
        payload = f.read()
    with open(image, "rb") as f:
        data = bytearray(f.read())
    at = data.rfind(payload)
    data[at] ^= 0x01
    with open(image, "wb") as f:
        f.write(data)


# QEMU keeps no SMP bit (ACTLR.SMP, CPUECTLR.SMPEN read 0 and ignore writes),
# so the ARMv7 loader says that its caches stay off; the plan is that of a
# board, whose firmware set the bit.
EMULATOR_SMP_LINE = re.compile(r"^  Caches stay off: (ACTLR\.SMP|CPUECTLR\.SMPEN) is clear and "
                               r"cannot be set\n", re.M)


def board_lines(console):
    """The board's lines behind the build line, up to the kernel or the stop."""
    text = EMULATOR_SMP_LINE.sub("", console.replace("\r\n", "\n"))
    if STOP_TEXT in text:
        text = text[:text.index(STOP_TEXT)]
    build = text.find("\n  Build: ")
    if build >= 0:
        text = text[text.index("\n", build + 1) + 1:]
    start = text.find("  Starting kernel ")
    if start >= 0:
        text = text[:text.index("\n", start) + 1]
    return text.rstrip("\n").split("\n")


def plan(build_dir, image, board, mode, firmware=None):
    cmd = [os.path.join(build_dir, "ignistart-image"), "plan", image, "--board", board]
    # The plan enters as the board's firmware does; QEMU enters the 32-bit
    # boards in SVC, the others as the shim's or the stand-in's mode says.
    cmd += ["--entry", entry(board, mode).el or "svc"]
    if firmware and firmware.dtb:
        cmd += ["--dtb", firmware.dtb, "--dtb-addr", "0x%x" % firmware.dtb_addr]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return r.returncode, r.stdout.rstrip("\n").split("\n"), r.stderr


def diff(a, b):
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<none>"
        y = b[i] if i < len(b) else "<none>"
        if x != y:
            return "line %d\n  plan:  %r\n  board: %r" % (i + 1, x, y)
    return ""


def images(board, mode, workdir):
    """(name, options, kernel, extra lines, corrupt, firmware) of every image."""
    for name, options, kernel, extra, corrupt in CASES:
        yield name, options, kernel, extra, corrupt, None
    if entry(board, mode).standin:
        dtb = os.path.join(workdir, "tree.dtb")
        device_tree.write_tree(dtb)
        for name, options, at in DTB_CASES:
            yield name, options, "kernel.elf", ["none data.bin"], (), Firmware(dtb=dtb, dtb_addr=at)


def compare(build_dir, board, mode):
    failures = []
    with tempfile.TemporaryDirectory(prefix="plan-") as workdir:
        data = write_data(workdir)
        for name, options, kernel, extra, corrupt, firmware in images(board, mode, workdir):
            image = pack(build_dir, board, workdir, name, options, kernel, extra)
            for _ in corrupt:
                flip_payload_byte(image, data)
            status, planned, err = plan(build_dir, image, board, mode, firmware)
            keys = ((("waiting for key", "x"),) if "-wait" in options else ()) + ((PROMPT, "x"),)
            r = boot(board, image, mode, keys=keys, build_dir=build_dir, firmware=firmware)
            seen = board_lines(r.console)
            stopped = STOP_TEXT in r.console.replace("\r\n", "\n")
            problems = []
            if r.timed_out:
                problems.append("the board did not end")
            if status not in (0, 3):
                problems.append("plan failed (%d): %s" % (status, err.strip()))
            elif (status == 3) != stopped:
                problems.append("plan says %s, the board %s" % (
                    "stop" if status else "kernel", "stopped" if stopped else "went on"))
            d = diff(planned, seen)
            if d:
                problems.append("lines differ at " + d)
            if name == "verify-corrupt" and not any("is corrupt" in line for line in seen):
                problems.append("the corrupted payload was not caught")
            if name == "verify" and not any(line.startswith("  Verified module")
                                            for line in seen):
                problems.append("no verification lines")
            if firmware and not any(line.endswith(" Arch   dtb") for line in seen):
                problems.append("the device tree is not among the reserved regions")
            print("%s %s.%s.%s (%d lines)" % ("FAIL" if problems else "ok", board, mode, name,
                                              len(seen)))
            for p in problems:
                print("    " + p)
            if problems:
                failures.append(name)
    return 1 if failures else 0


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return compare(os.path.abspath(argv[1]), argv[2], argv[3])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
