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
from board import PROMPT, boot, entry, image_path, start_problems  # noqa: E402
import boot_case  # noqa: E402
import boot_cases  # noqa: E402
import kernel_report as kr  # noqa: E402
from packing import Image, elf_symbols, pack_by_format, pack_list  # noqa: E402

IMAGE_HEADER_END_WORD = 0x2c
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
    values["params"] = re.search(r'#define SERIAL_BOOT_ANNOUNCE_PARAMS "([^"]*)"', text).group(1)
    return values


P = _protocol()
# The loader's announcement line: it names its highest protocol version (the
# delta transfer's with dictionaries) and window; the sender here speaks
# version 1, 4 and 5, which the loader all takes.
ANNOUNCE = P["announce"] + P["params"].replace("%u", "{}").format(P["Protocol_delta_dict"],
                                                                  P["Window_blocks"])
# The parking words the loader's own pieces leave out: a state word per CPU
# and the release word (server/src/ARCH-arm/park.h).
PARK_WORDS_SIZE = 4 * (4 + 1)
NO_IMAGE = "Q7 serial boot: no image received: booting the image's own modules"
ENTERING = re.compile(r"Q7 serial boot: received \d+ bytes at ([0-9a-f]{8}): "
                      r"entering the new image\r\n")
# The reply bytes share the console with the loader's lines.
_REPLIES = "[%s]" % re.escape("".join(chr(P[n]) for n in P if n.startswith("Reply_")))
SERIAL_LINE = re.compile(r"^(?:%s+|%s*Q7 serial boot: .*)\r\n" % (_REPLIES, _REPLIES), re.M)


NEUTRAL_POINT = "01" + "00" * 31
SIGNATURE_MAGIC = b"<< Q7 Ed25519 >>"
TRUST_ATTR = b"q7i:trust-ed25519"


@dataclasses.dataclass(frozen=True)
class Case:
    board: str
    mode: str
    what: str
    # What the sender does at each announcement, in turn: "good", "block"
    # (the first block's CRC damaged once), "digest" (a wrong MD5),
    # "truncated" (stops after two blocks), "huge" (offers more than RAM),
    # "short-end" (a small image whose header end word lies below its size,
    # with the digest of what is sent), "forged" (a signature that needs no
    # secret: by the neutral point, R = the neutral point, S = 0), "noise"
    # (a stray byte now and then,
    # no offer, until the loader goes on); a delta offer (protocol 4) whose
    # stream reuses the board's pieces where the image holds them and stores
    # the rest ("delta"), names a piece the board does not have
    # ("delta-piece") or carries an LZ4 block that runs past its input
    # ("delta-lz4"); a delta offer of protocol 5 that decodes the loader's
    # code against the board's own as dictionaries ("delta-dict") or names a
    # dictionary past its piece's end ("delta-dict-past"). Announcements
    # past the list go unanswered.
    sends: tuple = ("good",)
    wait: int = None          # "-serialboot_wait=" of the base image
    boots_sent: bool = True   # the sent image must be the one that boots
    messages: tuple = ()      # lines the loader must print before it goes on
    hold: bool = False        # every CPU read once the kernel holds
    loader_opts: str = ""     # more options of the base image's loader
    received_below: int = None  # the image must be received below this address
    sent_loader: str = None   # the sent image's loader ELF, when another build
    # Who packs the sent image: "tool" (ignistart-image) or "format"
    # (packing.pack_by_format: the image format alone, its documented keys).
    packer: str = "tool"
    # A key (64 hex digits) the base image trusts: packed with a key of its
    # own, its trust record then edited by hand to name this one.
    base_trust: str = None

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
    # An image whose end words disagree with what came is refused, not entered.
    *(Case(board, mode, "short-end", ("short-end",), boots_sent=False,
           messages=("Q7 serial boot: refused: end words disagree",))
      for board, mode in (("raspi2b", "link"), ("raspi3b", "hyp"), ("raspi4b", "hyp"),
                          ("raspi0", "kernel"))),
    # Noise does not extend the wait: the board boots its own modules while
    # the stray bytes still come.
    Case("raspi2b", "link", "noise", ("noise",), wait=1000, boots_sent=False),
    # The receive window lies in the RAM the loader uses.
    Case("raspi2b", "link", "maxmem", loader_opts="-maxmem=64", received_below=64 << 20),
    # A loader build whose parking code lies elsewhere: the released CPUs have
    # left the old parking loop before the new image's copy overwrites it.
    Case("raspi2b", "all-cpus", "other-build", hold=True,
         sent_loader="ignistart-park-shifted.elf"),
    # An image packed without this project's tool, by the image format alone:
    # its loader's own header names the variant.
    *(Case(board, mode, "other-packer", packer="format")
      for board, mode in (("raspi2b", "link"), ("raspi0", "kernel"))),
    # A base image whose trust record names the neutral point: a key anyone
    # can sign for. The record trusts nothing; the forged image is refused.
    *(Case(board, mode, "forged", ("forged",), boots_sent=False, base_trust=NEUTRAL_POINT,
           messages=("Q7 serial boot: refused: signature does not match a trusted key"
                     " (a damaged trust record: a key of small order)",))
      for board, mode in (("raspi2b", "link"), ("raspi0", "kernel"))),
    # The delta transfer: assembled from the board's pieces and stored bytes;
    # hostile streams refused with their reason, then the base boots.
    *(Case(board, mode, "delta", ("delta",))
      for board, mode in (("raspi2b", "link"), ("raspi0", "kernel"))),
    *(Case(board, mode, what, (what,), boots_sent=False, messages=(message,))
      for board, mode in (("raspi2b", "link"), ("raspi0", "kernel"))
      for what, message in (
          ("delta-piece", "Q7 serial boot: refused: a piece the board does not have"),
          ("delta-lz4", "Q7 serial boot: refused: an LZ4 segment runs past its input"))),
    # Protocol 5: the loader's code decoded against the board's own bytes in
    # RAM as dictionaries; a dictionary the board does not have refused.
    *(Case(board, mode, "delta-dict", ("delta-dict",))
      for board, mode in (("raspi2b", "link"), ("raspi0", "kernel"))),
    *(Case(board, mode, "delta-dict-past", ("delta-dict-past",), boots_sent=False,
           messages=("Q7 serial boot: refused: a dictionary the board does not have",))
      for board, mode in (("raspi2b", "link"), ("raspi0", "kernel"))),
]}

NOISE_BYTES = 40  # at most, one every quarter second


# ---- the sender -----------------------------------------------------------

def offer(size, md5):
    head = struct.pack("<III16s", P["Offer_magic"], P["Protocol_version_1"], size, md5)
    return head + struct.pack("<I", zlib.crc32(head))


def send_noise(link, log):
    """A stray byte every quarter second until the loader goes on; `log`
    records how many it took."""
    for n in range(1, NOISE_BYTES + 1):
        link.write(b"\x00" if n % 2 else b"x")
        if link.wait_for(NO_IMAGE, timeout=0.25):
            break
    log.append(("noise", n))


def delta_version(how):
    return P["Protocol_delta_dict" if how.startswith("delta-dict") else "Protocol_delta"]


def delta_offer(image, stream_size, how):
    head = struct.pack("<III16sI64sII", P["Offer_magic"], delta_version(how), len(image),
                       hashlib.md5(image).digest(), 0, bytes(64), stream_size, 0)
    return head + struct.pack("<I", zlib.crc32(head))


def read_inventory(link, log):
    """The rate word behind Reply_ready, then the loader's pieces: (offset,
    size, MD5)s. The bytes go to `log` too: they share the console with the
    loader's lines."""
    rate = link.read(4)
    head = link.read(8)
    magic, count = struct.unpack("<II", head)
    body = link.read(24 * count)
    tail = link.read(4)
    log.append(("inventory", rate + head + body + tail))
    if magic != P["Inventory_magic"] or struct.unpack("<I", tail)[0] != zlib.crc32(head + body):
        raise RuntimeError("a damaged inventory")
    return [struct.unpack_from("<II16s", body, 24 * k) for k in range(count)]


def record(kind, size, arg):
    return struct.pack("<III", P[kind], size, arg)


def lz4_length(n):
    """The bytes behind a nibble of 15 for a length of `n` (15 or more) in it."""
    n -= 15
    return bytes([255]) * (n // 255) + bytes([n % 255])


def dict_segments(image, at, k, size):
    """[at, at + size) of the image, equal to piece k at its own offset, as
    dictionary segments: each chunk one match over its own dictionary (the
    piece's bytes there), then its last twelve bytes as literals."""
    stream, chunk = b"", 0xffff  # an offset reaches 65,535 bytes back
    for c in range(0, size, chunk):
        n = min(chunk, size - c)
        if n < 12 + 4 + 15:  # too short for a match with length bytes and its twelve
            stream += record("Segment_stored", n, n) + image[at + c:at + c + n]
            continue
        block = bytes([0x0f]) + struct.pack("<H", n) + lz4_length(n - 12 - 4)
        block += bytes([0xc0]) + image[at + c + n - 12:at + c + n]
        stream += record("Segment_lz4_dict", n, len(block)) + struct.pack("<III", k, c, n) + block
    return stream


def delta_stream(image, pieces, how):
    """The segment stream: at each 4 KiB boundary where the image holds one
    of the board's payloads, that piece; stored chunks between them. With
    dictionaries, the loader's pieces the image holds at their own offset
    decode against themselves."""
    if how == "delta-piece":
        return record("Segment_piece", len(image), len(pieces))
    if how == "delta-lz4":
        return record("Segment_lz4", len(image), 3) + bytes([0x50]) + b"ab"
    if how == "delta-dict-past":
        offset, size, _ = pieces[1]
        return (record("Segment_lz4_dict", len(image), 1) + struct.pack("<III", 1, size - 8, 16)
                + bytes([0]))
    loader = {}
    if how == "delta-dict":
        own = enumerate(pieces[:P["Loader_pieces"]])
        loader = {offset: (k, size) for k, (offset, size, md5) in own
                  if offset + size <= len(image)
                  and hashlib.md5(image[offset:offset + size]).digest() == md5}
    stream, at, chunk = b"", 0, P["Segment_chunk"]
    while at < len(image):
        if at in loader:
            k, size = loader[at]
            stream += dict_segments(image, at, k, size)
            at += size
            continue
        found = [(k, size) for k, (offset, size, md5) in enumerate(pieces)
                 if at % 0x1000 == 0 and size and at + size <= len(image)
                 and hashlib.md5(image[at:at + size]).digest() == md5]
        if found:
            k, size = found[0]
            stream += record("Segment_piece", size, k)
            at += size
            continue
        end = min([len(image), (at // 0x1000 + 1) * 0x1000, at + chunk]
                  + [o for o in loader if o > at])
        stream += record("Segment_stored", end - at, end - at) + image[at:end]
        at = end
    return stream


def segment_kinds(stream):
    """The kind of each record of a well-formed segment stream."""
    kinds, at = [], 0
    while at < len(stream):
        kind, size, arg = struct.unpack_from("<III", stream, at)
        kinds.append(kind)
        at += 12 + (0 if kind == P["Segment_piece"] else arg)
        at += 12 if kind == P["Segment_lz4_dict"] else 0
    return kinds


def send_blocks(link, data, log):
    block_size = P["Block_size"]
    for at in range(0, len(data), block_size):
        block = data[at:at + block_size]
        link.write(block + struct.pack("<I", zlib.crc32(block)))
        reply = link.read(1)
        log.append(reply)
        if reply != bytes([P["Reply_block_ok"]]):
            return
    log.append(link.read(1))


def send_delta(link, image, how, log):
    """A delta offer: an inventory-only one first, as `send --dry-run` makes,
    then the stream against the pieces it named, one block at a time."""
    probe = struct.pack("<III16sI64sII", P["Offer_magic"], delta_version(how), len(image),
                        bytes(16), 0, bytes(64), 0, P["Offer_flag_inventory_only"])
    link.write(probe + struct.pack("<I", zlib.crc32(probe)))
    log.append(link.read(1))
    pieces = read_inventory(link, log)
    if not link.wait_for(ANNOUNCE + "\r\n", timeout=10):
        raise RuntimeError("no announcement behind the inventory")
    stream = delta_stream(image, pieces, how)
    log.append(("stream", stream))
    link.write(delta_offer(image, len(stream), how))
    reply = link.read(1)
    log.append(reply)
    if reply != bytes([P["Reply_ready"]]):
        return
    if read_inventory(link, log) != pieces:
        raise RuntimeError("the inventory changed")
    send_blocks(link, stream, log)


def send(link, image, how, log):
    """One answer to an announcement; `log` collects the loader's replies."""
    if how == "noise":
        return send_noise(link, log)
    if how.startswith("delta"):
        return send_delta(link, image, how, log)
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
    loader += (" " + case.loader_opts) if case.loader_opts else ""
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
    view = stripped_build(build_dir, workdir, case.sent_loader)
    sent_packed = boot_case.pack(sent, view, os.path.join(workdir, "sent"))
    if case.packer == "format":
        pack_by_format(image_path(view, case.board, "elf"),
                       os.path.join(workdir, "sent", "image.list"), sent_packed.image)
    base_packed = boot_case.pack(base, build_dir, os.path.join(workdir, "base"))
    if case.base_trust:
        trusting(build_dir, case, os.path.join(workdir, "base"), base_packed.image)
    return (base, base_packed), (sent, sent_packed), view


def trusting(build_dir, case, workdir, image):
    """Packs the base image's list again with a trust record of a new key,
    then writes case.base_trust over the key's digits."""
    tool = os.path.join(build_dir, "ignistart-image")
    key = os.path.join(workdir, "base.key")
    subprocess.run([tool, "key", "new", key], check=True, stdout=subprocess.DEVNULL)
    pack_list(build_dir, case.board, os.path.join(workdir, "image.list"), image, quiet=True,
              options=("--trust", key + ".pub"))
    packed = Image(image)
    # In the attribute block: the loader's code names the key too.
    at = packed.data.index(TRUST_ATTR, packed.info_field("attrs")) + len(TRUST_ATTR)
    packed.data[at:at + 64] = case.base_trust.encode()
    packed.save()


def forged(image):
    """The image with a signature record anyone can make: by the neutral
    point, R = the neutral point, S = 0."""
    neutral = bytes.fromhex(NEUTRAL_POINT)
    return image + SIGNATURE_MAGIC + neutral + neutral + bytes(32)


def small_image(case, build_dir, workdir):
    """A small packed image of the board's loader variant: the loader and one
    short data module, no kernel (it is refused before anything boots)."""
    listing = os.path.join(workdir, "small.list")
    with open(os.path.join(workdir, "small.txt"), "w") as f:
        f.write("a small image\n")
    with open(listing, "w") as f:
        f.write("loader -small\nnone small.txt\n")
    out = os.path.join(workdir, "small.bin")
    subprocess.run([os.path.join(build_dir, "ignistart-image"), "pack",
                    image_path(build_dir, case.board, "elf"), listing, "-o", out,
                    "--allow-no-kernel"], check=True, stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def with_short_end(image):
    """The image with its header's end word 4 KiB below what is sent."""
    end = struct.unpack_from("<I", image, IMAGE_HEADER_END_WORD)[0]
    return image[:IMAGE_HEADER_END_WORD] + struct.pack("<I", end - 0x1000) + \
        image[IMAGE_HEADER_END_WORD + 4:]


def stripped_build(build_dir, workdir, loader=None):
    """The build directory as packing sees it, with the payloads' debug
    sections dropped: a shorter transfer at the emulated UART's pace; with
    `loader`, that build as the ARMv7 loader."""
    view = os.path.join(workdir, "build")
    os.makedirs(os.path.join(view, "payloads"))
    for name in ("ignistart-image", "ignistart.elf", "ignistart-armv6.elf"):
        target = loader if loader and name == "ignistart.elf" else name
        os.symlink(os.path.join(build_dir, target), os.path.join(view, name))
    for name in ("kernel", "ombra0", "roottask"):
        subprocess.run(["arm-none-eabi-objcopy", "--strip-debug",
                        os.path.join(build_dir, "payloads", name + ".elf"),
                        os.path.join(view, "payloads", name + ".elf")], check=True)
    return view


def without_serial_lines(console):
    return SERIAL_LINE.sub("", console)


def check_serial_log(case, console, replies):
    problems = []
    # One announcement per answer; one more, unanswered, before it goes on
    # (noise gets no answer and no new announcement).
    announced = console.count(ANNOUNCE + "\r\n")
    expected = len(case.sends) + (0 if case.boots_sent else 1) - case.sends.count("noise")
    expected += sum(how.startswith("delta") for how in case.sends)  # the probe's too
    if announced != expected:
        problems.append("the loader announced %d times, not %d" % (announced, expected))
    for line in case.messages:
        if line not in console:
            problems.append("the log lacks %r" % line)
    for what, n in (e for e in replies if isinstance(e, tuple) and e[0] == "noise"):
        if n >= NOISE_BYTES:
            problems.append("the loader did not go on while the noise came (%d bytes)" % n)
    entered = ENTERING.search(console)
    if entered and case.received_below and int(entered.group(1), 16) >= case.received_below:
        problems.append("the image was received at %s, not below %x"
                        % (entered.group(1), case.received_below))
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


def loader_piece_problems(case, build_dir, base_image, replies):
    """The board's inventory lists the loader's code and read-only data as
    its first pieces, split by the parking words and ending at its data, with
    the digests of the base image file's bytes there: what lies in RAM while
    the loader runs is what the file holds."""
    symbols = elf_symbols(image_path(build_dir, case.board, "elf"))
    start, park = symbols["_start"], symbols["cpu_park_state"]
    behind = park + PARK_WORDS_SIZE
    want = [(0, park - start), (behind - start, symbols["_data_start"] - behind)]
    with open(base_image, "rb") as f:
        data = f.read()
    problems = []
    for what, inventory in (e for e in replies if isinstance(e, tuple) and e[0] == "inventory"):
        count = struct.unpack_from("<I", inventory, 8)[0]
        pieces = [struct.unpack_from("<II16s", inventory, 12 + 24 * k) for k in range(count)]
        listed = [(offset, size) for offset, size, _ in pieces[:P["Loader_pieces"]]]
        if listed != want:
            problems.append("the loader's pieces are %s, not %s" % (listed, want))
        for offset, size, md5 in pieces[:P["Loader_pieces"]]:
            if hashlib.md5(data[offset:offset + size]).digest() != md5:
                problems.append("the board's bytes at %#x (%d) are not the image file's"
                                % (offset, size))
    return problems


def run(case, build_dir):
    with tempfile.TemporaryDirectory(prefix="serial-") as workdir:
        (base, base_packed), (sent, sent_packed), sent_build = images(case, build_dir, workdir)
        with open(sent_packed.image, "rb") as f:
            sent_image = f.read()
        if "short-end" in case.sends:
            sent_image = with_short_end(small_image(case, build_dir, workdir))
        if "forged" in case.sends:
            sent_image = forged(sent_image)
        replies = []
        keys = [(ANNOUNCE + "\r\n", lambda link, how=how: send(link, sent_image, how, replies))
                for how in case.sends] + [(PROMPT, "x")]
        r = boot(case.board, base_packed.image, case.mode, keys=keys, timeout=110.0,
                 build_dir=build_dir, hold=kr.TAG + "hold" if case.hold else None)
        for what, data in (e for e in replies if isinstance(e, tuple) and e[0] == "inventory"):
            r = dataclasses.replace(r, console=r.console.replace(data.decode("latin-1"), "", 1))
        problems = []
        if case.hold:
            # Parked in the loader that booted last.
            problems += boot_case.check_cpus(base, r, sent_build if case.boots_sent else build_dir)
        else:
            problems += r.end_problems()
        problems += check_serial_log(case, r.console, replies)
        if any(how.startswith("delta") for how in case.sends):
            problems += loader_piece_problems(case, build_dir, base_packed.image, replies)
        streams = [e[1] for e in replies if isinstance(e, tuple) and e[0] == "stream"]
        if "delta-dict" in case.sends and not any(P["Segment_lz4_dict"] in segment_kinds(s)
                                                  for s in streams):
            problems.append("the stream decoded nothing against a dictionary")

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
