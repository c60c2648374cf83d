"""Self-test of bench/kernel_report.py on a recorded boot of the loader with
the checking kernel on the emulated Pi 2 (data/kernel_report: the console
log, and the files that were packed), and on the loader behaviour it models.

    python3 -m unittest discover -s tests/bench -p 'test_kernel_report.py'
"""

import os
import re
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import kernel_report as kr  # noqa: E402

DATA = os.path.join(HERE, "data", "kernel_report")
KCMD = "kernel-utest.elf -wait -kmemsize=0x2000 -kmon_cmd=go -utest_opts=abc"


def read(name, mode="rb"):
    with open(os.path.join(DATA, name), mode, newline="" if mode == "r" else None) as f:
        return f.read()


LOG = read("sample.log", "r")
KERNEL, OMBRA0, ROOTTASK = read("kernel-utest.elf"), read("ombra0.elf"), read("roottask.elf")
# The image's module table order: the data module first, to show that the
# base modules still lead the MBI.
MODULES = [kr.Module_file(0, "hello arg1", read("hello.txt")),
           kr.Module_file(1, KCMD, KERNEL),
           kr.Module_file(2, "ombra0.elf", OMBRA0),
           kr.Module_file(3, "roottask.elf -v", ROOTTASK)]


INPUTS = kr.Boot_inputs("raspi2b", KERNEL, KCMD, MODULES, OMBRA0, ROOTTASK)


def all_problems(log):
    return kr.check_boot(log, INPUTS)


def tiny_kernel(features, page=0x100000):
    """A kernel file without program headers 16 and 17: one segment, the KIP
    at the start of its second page, the options record on the third."""
    kip = bytearray(kr.PAGE)
    struct.pack_into("<IIB", kip, 0, kr.KIP_MAGIC, 0x87004444, 0x160 // 16)
    strings = b"version\0" + b"".join(f + b"\0" for f in features) + b"\0"
    kip[0x160:0x160 + len(strings)] = strings
    opts = struct.pack("<4I", kr.KOPTS_MAGIC, 3, 0, 0).ljust(kr.KOPTS_SIZE, b"\0")
    body = bytes(kr.PAGE) + bytes(kip) + opts
    eh = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
        "<HHIIIIIHHHHHH", 2, 40, 1, page, 52, 0, 0, 52, 32, 1, 0, 0, 0)
    ph = struct.pack("<8I", 1, 0x1000, page, page, len(body), len(body), 7, 0x1000)
    return (eh + ph).ljust(0x1000, b"\0") + body


class Recorded_boot(unittest.TestCase):
    def test_every_check_passes_on_the_recorded_boot(self):
        self.assertEqual(all_problems(LOG), [])

    def test_faults_in_the_handover_are_named(self):
        # (what the loader got wrong, edit of the log, part of the problem text)
        cases = [
            ("segment bytes",
             ("paddr=141004 memsz=129 crc=261a87a0", "paddr=141004 memsz=129 crc=1"),
             "ombra0 segments"),
            ("segment moved",
             ("seg task=roottask i=0 paddr=180000", "seg task=roottask i=0 paddr=180008"),
             "roottask segments"),
            ("module bytes", ("crc=9acecdba", "crc=9acecdbb"), "module 3 (hello arg1) crc"),
            ("module order", ("mod i=1 flags=2", "mod i=1 flags=3"), "module 1 (ombra0.elf) role"),
            ("module overlap", ("start=1100000 end=110000d", "start=110a100 end=110a10d"),
             "overlaps module 3"),
            ("module below the target", ("start=1100000 end=110000d", "start=f0000 end=f000d"),
             "below the target"),
            ("module outside RAM", ("start=1100000 end=110000d", "start=3c000000 end=3c00000d"),
             "not inside one RAM bank"),
            ("descriptor", ("KCHK desc i=3 l=100002 h=1057ff", "KCHK desc i=3 l=100002 h=1053ff"),
             "descriptor 3"),
            ("extra descriptor", ("KCHK mbi addr", "KCHK desc i=9 l=5 h=3ff\r\nKCHK mbi addr"),
             "descriptor 9 not expected"),
            ("options flag", ("flags=f20801", "flags=f20800"), "options flags"),
            ("options UART", ("uart_irq=39", "uart_irq=1d"), "options uart_irq"),
            ("CPU mode", ("KCHK mode=13", "KCHK mode=1a"), "CPU mode"),
            ("stack", ("sp_ok=1", "sp_ok=0"), "caller's stack"),
            ("report cut short", ("KCHK done\r\n", ""), "no 'done' line"),
            ("CPU identification", ("cpu midr=410fc075 ctr=84448003", "cpu midr=410fc075 ctr=0"),
             "cpuinfo ctr"),
            ("task entry", ("ombra0_eip=140000", "ombra0_eip=140004"), "KIP ombra0_eip"),
            ("placeholder", ("utest=abc.....\r", "utest=abd.....\r"), "utest placeholders"),
            ("platform name", ("name=rpi", "name=rp"), "platform name"),
            ("start address", ("Starting kernel kernel-utest.elf at 00100000",
                               "Starting kernel kernel-utest.elf at 00100004"),
             "'Starting kernel' address"),
        ]
        for what, (old, new), expected in cases:
            with self.subTest(what):
                self.assertIn(old, LOG)
                problems = all_problems(LOG.replace(old, new, 1))
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_parsing_keeps_texts_whole(self):
        cases = [
            ("KCHK mod i=1 crc=ff cmdline=a b=c \\x5cx",
             ("mod", {"i": 1, "crc": 255, "cmdline": "a b=c \\x"})),
            ("KCHK utest=", ("utest", {"utest": ""})),
            ("KCHK utest=ab cd", ("utest", {"utest": "ab cd"})),
            ("KCHK mode=1a cpsr=1da", ("mode", {"mode": 0x1A, "cpsr": 0x1DA})),
            ("KCHK elf task=roottask error=absent",
             ("elf", {"task": "roottask", "error": "absent"})),
            ("KCHK kip addr=1 name=r p", ("kip", {"addr": 1, "name": "r p"})),
            ("KCHK seg task=ombra0 i=2 error=range",
             ("seg", {"task": "ombra0", "i": 2, "error": "range"})),
        ]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(kr.parse_line(line), expected)

    def test_preset_value_is_checked_where_the_loader_had_ram_free(self):
        report = kr.parse_report(LOG)
        self.assertTrue(any("holds 0x0, not the fill 0xaa" in p
                            for p in kr.check_preset(report, LOG, 0xAA)))
        # 0x1000400 lies in the loader's own image, which is not preset.
        filled = re.sub(r"(KCHK sample addr=(?!1000400 )[0-9a-f]+) val=[0-9a-f]+", r"\1 val=aa",
                        LOG)
        self.assertEqual(kr.check_preset(kr.parse_report(filled), filled, 0xAA), [])


class Loader_model(unittest.TestCase):
    def test_kernel_command_line(self):
        base = {"flags": 0x800, "kmemsize": 7, "tbuf": 0, "outbuf": 0, "kmon_cmd": "d"}
        cases = [
            ("kernel -nokmon -wait", {"flags": 0x821}),
            ("-wait kernel", {}),
            ("kernel -escfoo", {"flags": 0x810}),
            ("kernel -kmemsize=0x2000", {"flags": 0x20800, "kmemsize": 0x2000}),
            ("kernel -kmemsize 2048", {"flags": 0x20800, "kmemsize": 2048}),
            ("kernel -kmemsize:2048", {}),
            ("kernel -kmemsize=abc", {"flags": 0x20800, "kmemsize": 0}),
            ("kernel -kmemsizeX -kmemsize=5", {}),
            ("kernel -kmemsize=010 -out_buf=-1", {"flags": 0xA0800, "kmemsize": 8,
                                                  "outbuf": 0xFFFFFFFF}),
            ("kernel -kmon_cmd=go bt", {"flags": 0x800800, "kmon_cmd": "go"}),
            ("kernel -kmon_cmd=" + "x" * 200, {"flags": 0x800800, "kmon_cmd": "x" * 127}),
        ]
        for cmdline, changes in cases:
            with self.subTest(cmdline):
                self.assertEqual(kr.kcmdline_parse(cmdline, base), dict(base, **changes))

    def test_placeholders_found_by_scanning(self):
        elf = tiny_kernel([b"arm:hyp", b"utest_opts=........", b"utest_opts=.."])
        records = kr.kernel_records(elf)
        self.assertEqual((records.kip_paddr, records.kopts_paddr, records.kip_via_elf),
                         (0x101000, 0x102000, False))
        self.assertEqual(kr.expected_placeholders(elf, "k -utest_opts=abc -wait"),
                         ["abc.....", "ab"])
        self.assertEqual(kr.expected_placeholders(elf, "k"), ["........", ".."])

    def test_kernels_for_the_options_panics(self):
        for elf in (KERNEL, tiny_kernel([])):
            bad = kr.with_options_header(elf, version=2)
            self.assertEqual(len(bad), len(elf))
            self.assertEqual(kr.kopts_fields(kr.kernel_records(bad).kopts)["version"], 2)
            gone = kr.with_options_header(elf, magic=0)
            self.assertEqual(kr.kopts_fields(kr.kernel_records(gone).kopts)["magic"], 0)

    def test_descriptors(self):
        R = kr.Region
        cases = [
            ("RAM bank", [(0x100, 0x7FFFF)], [], [(0x401, 0x7FFFF)]),
            ("kernel segment", [], [R(0x1000, 0x1C5F, "Kern", "k")], [(0x1002, 0x1FFF)]),
            ("ombra0", [], [R(0x200000, 0x205873, "Ombra0", "o")], [(0x200003, 0x205BFF)]),
            ("roottask", [], [R(0x240000, 0x240FFF, "Root", "r")], [(0x24007E, 0x240FFF)]),
            ("parking code", [], [R(0x1000200, 0x10002FF, "Root", "cpu_boot")],
             [(0x100000E, 0x10003FF)]),
            ("no descriptor", [], [R(0, 0xFFF, "Boot", "ignistart"), R(0, 1, "Ram", "ram")], []),
        ]
        for what, ram, regions, expected in cases:
            with self.subTest(what):
                self.assertEqual(kr.expected_descriptors(ram, regions), expected)


if __name__ == "__main__":
    unittest.main()
