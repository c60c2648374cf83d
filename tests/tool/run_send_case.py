#!/usr/bin/env python3
"""`ignistart-image run BASE --board NAME --send IMAGE`: a base image whose
loader line carries "-serialboot" boots on the emulated board, the tool sends
a second image when the loader asks, and the checking kernel must report the
second image's modules and command lines, not the base image's. The run ends
with the kernel's reset of the board, status 0.

    run_send_case.py SOURCE_DIR BUILD_DIR BOARD [signed|unsigned|other-key]

With "signed" the base image trusts a key made by `key new` and the second
image is signed with it. With "unsigned" and "other-key" the base image
trusts a key and the second image is not signed, or signed with another key:
the loader refuses it with its reason and boots the base image's modules,
and the run ends with status 1 (the image did not reach the loader).

Exits 77 (skipped) when the loader in the build cannot take an image over
its console.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from board import time_scale  # noqa: E402

SKIPPED = 77
ARMV6_BOARDS = ("raspi0", "raspi1ap")
REFUSALS = {"unsigned": "Q7 serial boot: refused: image not signed\n",
            "other-key": "Q7 serial boot: refused: signature does not match a trusted key\n"}


def announcement(source_dir):
    with open(os.path.join(source_dir, "server", "src", "serial_boot_proto.h")) as f:
        return re.search(r'#define SERIAL_BOOT_ANNOUNCE "([^"]*)"', f.read()).group(1).encode()


def write_list(path, payloads, loader_opts, tag):
    with open(path, "w") as f:
        f.write("loader %s\n" % loader_opts)
        f.write("kernel %s/kernel.elf -kmon_cmd=%s\n" % (payloads, tag))
        f.write("ombra0 %s/ombra0.elf\n" % payloads)
        f.write("roottask %s/roottask.elf -v %s\n" % (payloads, tag))
        f.write("none greeting=%s/demo-greeting.txt lang=%s\n" % (payloads, tag))


def main(source_dir, build_dir, board, keys_mode=None):
    loader = os.path.join(build_dir, "ignistart-armv6.elf" if board in ARMV6_BOARDS
                          else "ignistart.elf")
    with open(loader, "rb") as f:
        if announcement(source_dir) not in f.read():
            print("skipped: the loader %s cannot take an image over its console"
                  " (no \"-serialboot\" in this build)" % loader)
            return SKIPPED
    tool = os.path.join(build_dir, "ignistart-image")
    payloads = os.path.join(build_dir, "payloads")
    with tempfile.TemporaryDirectory(prefix="run-send-") as workdir:
        images, keys = {}, {"base": [], "sent": []}
        if keys_mode:
            for name in ("board.key", "other.key"):
                subprocess.run([tool, "key", "new", os.path.join(workdir, name)], check=True,
                               stdout=subprocess.DEVNULL)
            signer = {"signed": ["--sign", os.path.join(workdir, "board.key")],
                      "other-key": ["--sign", os.path.join(workdir, "other.key")]}
            keys = {"base": ["--trust", os.path.join(workdir, "board.key.pub")],
                    "sent": signer.get(keys_mode, [])}
        for tag, opts in (("base", "-serialboot"), ("sent", "")):
            listing = os.path.join(workdir, tag + ".list")
            write_list(listing, payloads, opts, tag)
            images[tag] = os.path.join(workdir, tag + ".bin")
            subprocess.run([tool, "pack", loader, listing, "-o", images[tag]] + keys[tag],
                           check=True)
        cmd = [tool, "run", images["base"], "--board", board, "--send", images["sent"],
               "--timeout", str(90 * time_scale())]
        # The console's input is a pipe that stays open and silent.
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=120 * time_scale())
    console = out.decode("latin-1").replace("\r\n", "\n")
    stderr = err.decode("latin-1")
    problems = []
    refusal = REFUSALS.get(keys_mode)
    booted = "base" if refusal else "sent"
    status = 1 if refusal else 0
    if proc.returncode != status:
        problems.append("exit status %d, expected %d" % (proc.returncode, status))
    expected = [announcement(source_dir).decode(), "cmdline=kernel.elf -kmon_cmd=%s\n" % booted,
                "cmdline=roottask.elf -v %s\n" % booted, "cmdline=greeting lang=%s\n" % booted,
                " kmon_cmd=%s\n" % booted, "KCHK done"] + ([refusal] if refusal else [])
    for text in expected:
        if text not in console:
            problems.append("the console does not show %r" % text)
    if refusal and "entering the new image" in console:
        problems.append("the loader entered a refused image")
    if not refusal and "kmon_cmd=base" in console:
        problems.append("the base image's kernel command line reached the kernel")
    if "Key press reboots" in console:
        problems.append("the loader stopped")
    if not refusal and "the loader took %s" % images["sent"] not in stderr:
        problems.append("the tool does not report the transfer")
    if problems:
        print("\n".join(problems))
        print("stderr:\n%s\nconsole:\n%s" % (stderr, console))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["signed"], ["unsigned"],
                                                           ["other-key"]):
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:4], keys_mode=sys.argv[4] if len(sys.argv) == 5 else None))
