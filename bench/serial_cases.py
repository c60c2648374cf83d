#!/usr/bin/env python3
"""Serial boot on the emulated boards: a base image with "-serialboot" boots,
and a small sender in the bench answers its announcement over the console
pipe in the protocol of server/src/serial_boot_proto.h.

    serial_cases.py                    prints the case names, one a line
    serial_cases.py BUILD_DIR CASE     runs one, e.g. serial.raspi2b.link.sent

A case says what the sender does; the checking kernel's report then shows
whose modules and command lines arrived: the sent image's, or the base
image's when the loader gave up on the host.
"""

import dataclasses
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import PROMPT, boot, entry, start_problems  # noqa: E402
import boot_case  # noqa: E402
import boot_cases  # noqa: E402
import kernel_report as kr  # noqa: E402

PROTO_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "src",
                       "serial_boot_proto.h")


def _protocol():
    """The protocol's constants, read from the header the loader is built with."""
    with open(PROTO_H) as f:
        text = f.read()
    values = {}
    for name, value in re.findall(r"^\s*(\w+)\s*=\s*(0x[0-9a-fA-F]+|\d+|'.')", text, re.M):
        values[name] = ord(value[1]) if value.startswith("'") else int(value, 0)
    values["announce"] = re.search(r'#define SERIAL_BOOT_ANNOUNCE "([^"]*)"', text).group(1)
    return values


P = _protocol()
ANNOUNCE = P["announce"]
NO_IMAGE = "Q7 serial boot: no image received: booting the image's own modules"
ENTERING = re.compile(r"Q7 serial boot: received \d+ bytes at [0-9a-f]{8}: "
                      r"entering the new image\r\n")
# The reply bytes share the console with the loader's lines.
_REPLIES = "[%s]" % re.escape("".join(chr(P[n]) for n in P if n.startswith("Reply_")))
SERIAL_LINE = re.compile(r"^(?:%s+|%s*Q7 serial boot: .*)\r\n" % (_REPLIES, _REPLIES), re.M)


@dataclasses.dataclass(frozen=True)
class Case:
    board: str
    mode: str
    what: str
    # What the sender does at each announcement, in turn: "good", "block"
    # (the first block's CRC damaged once), "digest" (a wrong MD5),
    # "truncated" (stops after two blocks), "huge" (offers more than RAM).
    # Announcements past the list go unanswered.
    sends: tuple = ("good",)
    wait: int = None          # "-serialboot_wait=" of the base image
    boots_sent: bool = True   # the sent image must be the one that boots
    messages: tuple = ()      # lines the loader must print before it goes on
    hold: bool = False        # every CPU read once the kernel holds

    @property
    def name(self):
        return "serial.%s.%s.%s" % (self.board, self.mode, self.what)


CASES = {c.name: c for c in [
    Case("raspi2b", "link", "sent"),
    Case("raspi2b", "all-cpus", "sent", hold=True),
    Case("raspi3b", "hyp-all", "sent", hold=True),
    Case("raspi4b", "hyp-all", "sent", hold=True),
    Case("raspi0", "kernel", "sent"),
    Case("raspi2b", "link", "no-host", (), wait=800, boots_sent=False),
    Case("raspi3b", "hyp", "no-host", (), boots_sent=False),
    Case("raspi2b", "link", "block-resent", ("block",)),
    Case("raspi2b", "link", "digest-then-good", ("digest", "good"),
         messages=("Q7 serial boot: MD5 mismatch: image discarded",)),
    Case("raspi2b", "link", "digest", ("digest",), boots_sent=False,
         messages=("Q7 serial boot: MD5 mismatch: image discarded",)),
    Case("raspi2b", "link", "truncated", ("truncated",), wait=1500, boots_sent=False,
         messages=("Q7 serial boot: transfer stopped at byte 2048 of ",)),
    Case("raspi4b", "hyp", "huge", ("huge",), boots_sent=False,
         messages=("Q7 serial boot: refused: image does not fit in free RAM",)),
]}


# ---- the sender -----------------------------------------------------------

def offer(size, md5):
    head = struct.pack("<III16s", P["Offer_magic"], P["Protocol_version"], size, md5)
    return head + struct.pack("<I", zlib.crc32(head))


def send(link, image, how, log):
    """One answer to an announcement; `log` collects the loader's replies."""
    md5 = hashlib.md5(image).digest()
    if how == "digest":
        md5 = bytes(b ^ 0xff for b in md5)
    size = 0x40000000 if how == "huge" else len(image)
    link.write(offer(size, md5))
    reply = link.read(1)
    log.append(reply)
    if reply != bytes([P["Reply_ready"]]):
        return
    block_size = P["Block_size"]
    for at in range(0, len(image), block_size):
        if how == "truncated" and at == 2 * block_size:
            return
        block = image[at:at + block_size]
        crc = zlib.crc32(block)
        if how == "block" and at == 0:
            link.write(block + struct.pack("<I", crc ^ 1))
            log.append(link.read(1))
        link.write(block + struct.pack("<I", crc))
        reply = link.read(1)
        log.append(reply)
        if reply != bytes([P["Reply_block_ok"]]):
            return
    log.append(link.read(1))


# ---- a case -----------------------------------------------------------------

def images(case, build_dir, workdir):
    """The base image and the one the host sends: other kernel options,
    another roottask argument, other data modules, so that the kernel's
    report tells them apart."""
    loader = "-serialboot" + (" -serialboot_wait=%d" % case.wait if case.wait else "")
    hyp = (boot_cases.HYP_SWITCH_BACK,) if entry(case.board, case.mode).el == "hyp" else ()
    base = boot_cases.Case(case.board, case.mode, "base", loader=loader, hold=case.hold,
                           log_lines=hyp)
    # With every CPU in: the kernel checksums the parking code, whose state
    # words the received image brought as zeros; only CPUs that parked again
    # in the new loader after its copy mark them.
    sent = boot_cases.Case(case.board, case.mode, "sent", kernel_args="-kmon_cmd=sent",
                           hold=case.hold, parking_code=case.hold, data_first=True,
                           log_lines=hyp)
    os.mkdir(os.path.join(workdir, "base"))
    os.mkdir(os.path.join(workdir, "sent"))
    return ((base, boot_case.pack(base, build_dir, os.path.join(workdir, "base"))),
            (sent, boot_case.pack(sent, stripped_build(build_dir, workdir),
                                  os.path.join(workdir, "sent"))))


def stripped_build(build_dir, workdir):
    """The build directory as packing sees it, with the payloads' debug
    sections dropped: a shorter transfer at the emulated UART's pace."""
    view = os.path.join(workdir, "build")
    os.makedirs(os.path.join(view, "payloads"))
    for name in ("ignistart-image", "ignistart.elf", "ignistart-armv6.elf"):
        os.symlink(os.path.join(build_dir, name), os.path.join(view, name))
    for name in ("kernel", "ombra0", "roottask"):
        subprocess.run(["arm-none-eabi-objcopy", "--strip-debug",
                        os.path.join(build_dir, "payloads", name + ".elf"),
                        os.path.join(view, "payloads", name + ".elf")], check=True)
    return view


def without_serial_lines(console):
    return SERIAL_LINE.sub("", console)


def check_serial_log(case, console, replies):
    problems = []
    # One announcement per answer; one more, unanswered, before it goes on.
    announced = console.count(ANNOUNCE + "\r\n")
    expected = len(case.sends) + (0 if case.boots_sent else 1)
    if announced != expected:
        problems.append("the loader announced %d times, not %d" % (announced, expected))
    for line in case.messages:
        if line not in console:
            problems.append("the log lacks %r" % line)
    entered = ENTERING.search(console)
    if case.boots_sent:
        if not entered:
            problems.append("the loader did not enter the sent image")
        if replies[-1:] != [bytes([P["Reply_done"]])]:
            problems.append("the last reply was %r, not done" % replies[-1:])
    else:
        if entered:
            problems.append("the loader entered a received image")
        if NO_IMAGE + "\r\n" not in console:
            problems.append("the log lacks %r" % NO_IMAGE)
    return problems


def run(case, build_dir):
    with tempfile.TemporaryDirectory(prefix="serial-") as workdir:
        (base, base_packed), (sent, sent_packed) = images(case, build_dir, workdir)
        with open(sent_packed.image, "rb") as f:
            sent_image = f.read()
        replies = []
        keys = [(ANNOUNCE + "\r\n", lambda link, how=how: send(link, sent_image, how, replies))
                for how in case.sends] + [(PROMPT, "x")]
        r = boot(case.board, base_packed.image, case.mode, keys=keys, timeout=110.0,
                 build_dir=build_dir, hold=kr.TAG + "hold" if case.hold else None)
        problems = []
        if case.hold:
            problems += boot_case.check_cpus(base, r, build_dir)
        else:
            problems += r.end_problems()
        problems += check_serial_log(case, r.console, replies)

        # The boot that counts: the new loader's after the handoff, or the
        # base loader's own with its serial boot lines left out.
        booted, packed = (sent, sent_packed) if case.boots_sent else (base, base_packed)
        entered = ENTERING.search(r.console)
        if entered:
            # The new loader's console starts with its banner too.
            console = r.console[entered.end():]
            problems += start_problems(console)
        else:
            console = without_serial_lines(r.console)
        checked = dataclasses.replace(r, console=console)
        problems += boot_case.check_kernel_boot(booted, packed, checked)
        return problems, r


if __name__ == "__main__":
    if len(sys.argv) == 1:
        print("\n".join(CASES))
        sys.exit(0)
    sys.exit(boot_case.case_main(sys.argv, CASES, run, __doc__))
