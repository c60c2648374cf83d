#!/usr/bin/env python3
"""`ignistart-image run BASE --board NAME --send IMAGE`: a base image whose
loader line carries "-serialboot" boots on the emulated board, the tool sends
a second image when the loader asks, and the checking kernel must report the
second image's modules and command lines, not the base image's. The run ends
with the kernel's reset of the board, status 0.

    run_send_case.py SOURCE_DIR BUILD_DIR BOARD [signed|unsigned|other-key|other-variant]

With "signed" the base image trusts a key made by `key new` and the second
image is signed with it. The other modes are refusals, after the transfer:
the tool reports the loader's reason and ends with status 1, and the base
image's modules boot. "unsigned": the base trusts a key, the second image
carries no signature; "other-key": it is signed with another key;
"other-variant": it is a small image packed with the other loader variant.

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
BOARD_LIMIT_S = 420  # run's --timeout; CTest's limit (run.cmake) lies above it
ARMV6_BOARDS = ("raspi0", "raspi1ap")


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


def small_image(tool, loader, payloads, workdir, keys):
    """A short transfer for a refusal: the loader and one small module."""
    listing = os.path.join(workdir, "small.list")
    with open(listing, "w") as f:
        f.write("loader\nnone greeting=%s/demo-greeting.txt lang=other\n" % payloads)
    image = os.path.join(workdir, "small.bin")
    subprocess.run([tool, "pack", loader, listing, "-o", image, "--allow-no-kernel"] + keys,
                   check=True)
    return image


# What the loader refuses, by mode: its reason, as the tool reports it.
REFUSALS = {
    "unsigned": "the loader refused the image: image not signed",
    "other-key": "the loader refused the image: signature does not match a trusted key",
    "other-variant": "the loader refused the image: an image for the other loader variant",
}
MODES = ("sent", "signed") + tuple(REFUSALS)


def key_options(tool, workdir, what):
    """The pack options of the base image and of the sent one."""
    if what not in ("signed", "unsigned", "other-key"):
        return {"base": [], "sent": []}
    keys = []
    for name in ("board.key", "other.key"):
        keys.append(os.path.join(workdir, name))
        subprocess.run([tool, "key", "new", keys[-1]], check=True, stdout=subprocess.DEVNULL)
    sent = {"signed": ["--sign", keys[0]], "unsigned": [], "other-key": ["--sign", keys[1]]}
    return {"base": ["--trust", keys[0] + ".pub"], "sent": sent[what]}


def main(source_dir, build_dir, board, what="sent"):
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
        images, keys = {}, key_options(tool, workdir, what)
        for tag, opts in (("base", "-serialboot"), ("sent", "")):
            listing = os.path.join(workdir, tag + ".list")
            write_list(listing, payloads, opts, tag)
            images[tag] = os.path.join(workdir, tag + ".bin")
            subprocess.run([tool, "pack", loader, listing, "-o", images[tag]] + keys[tag],
                           check=True)
        if what in REFUSALS:
            other = os.path.join(build_dir, "ignistart.elf" if board in ARMV6_BOARDS
                                 else "ignistart-armv6.elf")
            images["sent"] = small_image(tool, other if what == "other-variant" else loader,
                                         payloads, workdir, keys["sent"])
        # Two boots and a transfer on an emulator that shares a busy machine's cores: on a
        # quiet one this takes seconds, on a loaded one minutes.
        cmd = [tool, "run", images["base"], "--board", board, "--send", images["sent"],
               "--timeout", str(BOARD_LIMIT_S * time_scale())]
        # The console's input is a pipe that stays open and silent.
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=(BOARD_LIMIT_S + 30) * time_scale())
    console = out.decode("latin-1").replace("\r\n", "\n")
    stderr = err.decode("latin-1")
    refused = what in REFUSALS
    booted = "base" if refused else "sent"
    problems = []
    if proc.returncode != (1 if refused else 0):
        problems.append("exit status %d, expected %d" % (proc.returncode, 1 if refused else 0))
    expected = [announcement(source_dir).decode(), "cmdline=kernel.elf -kmon_cmd=%s\n" % booted,
                "cmdline=roottask.elf -v %s\n" % booted, "cmdline=greeting lang=%s\n" % booted,
                " kmon_cmd=%s\n" % booted, "KCHK done"]
    for text in expected:
        if text not in console:
            problems.append("the console does not show %r" % text)
    if refused and "Q7 serial boot: refused: " + REFUSALS[what].split(": ", 1)[1] + "\n" \
            not in console:
        problems.append("the console does not show the loader's reason")
    if refused and "entering the new image" in console:
        problems.append("the loader entered a refused image")
    other = "sent" if refused else "base"
    if "kmon_cmd=" + other in console or "lang=other" in console:
        problems.append("the %s image's command lines reached the kernel" % other)
    if "Key press reboots" in console:
        problems.append("the loader stopped")
    report = REFUSALS[what] if refused else "the loader took %s" % images["sent"]
    if report not in stderr:
        problems.append("the tool does not report %r" % report)
    if problems:
        print("\n".join(problems))
        print("stderr:\n%s\nconsole:\n%s" % (stderr, console))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5) or sys.argv[4:5] not in ([],) + tuple([m] for m in MODES):
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
