"""`list --json`, `plan --json` and `plan --svg` on the demo image: the JSON
carries the facts the text shows, and the memory map renders with a real SVG
renderer and names every module.

    BUILD_DIR=build python3 -m unittest tests/tool/test_machine_output.py
"""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "ignistart-image")
MODULE_NAMES = ("kernel.elf", "ombra0.elf", "roottask.elf", "greeting")


def dumped_regions(text):
    """(first, last, type, name) of each line of the console's region dump."""
    return re.findall(r"^\s+\[\s*([0-9a-f]+),\s*([0-9a-f]+)\] "
                      r"\{\s*[0-9a-f]+\} (\w+)\s+(\S+)$", text, re.M)


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, errors="replace")


class Machine_output(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="machine-output-")
        cls.image = cls.pack("demo.bin", "")
        # -maxmem=1 leaves the packed modules outside RAM: the boot stops.
        cls.stopped = cls.pack("stopped.bin", "-maxmem=1")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def pack(cls, name, loader_options, more_lines=""):
        with open(os.path.join(BUILD, "payloads", "demo.list")) as f:
            demo = f.read().replace("\nloader\n", "\nloader %s\n" % loader_options) + more_lines
        lst = os.path.join(BUILD, "payloads", "test-%s.list" % name)
        with open(lst, "w") as f:
            f.write(demo)
        out = os.path.join(cls.dir, name)
        r = tool("pack", os.path.join(BUILD, "ignistart.elf"), lst, "-o", out)
        os.unlink(lst)
        assert r.returncode == 0, r.stderr
        return out

    def json_of(self, *args, status=0):
        r = tool(*args)
        self.assertEqual(r.returncode, status, r.stderr)
        return json.loads(r.stdout)

    def test_list_json_has_every_module_as_the_listing_shows_it(self):
        listing = tool("list", self.image).stdout
        j = self.json_of("list", self.image, "--json")
        rows = re.findall(r"^\s+(\d+)  (\w+)\s+(0x[0-9a-f]+)\s+(\d+)\s+(\S+)\n"
                          r"\s+\"(.*)\"\n\s+(\w+)", listing, re.M)
        self.assertEqual(len(rows), 4)
        self.assertEqual([(str(m["index"]), m["role"], m["address"], str(m["size"]), m["name"],
                           m["cmdline"], m["md5"]) for m in j["modules"]],
                         [(i, role, int(a, 16), size, name, cmd, md5)
                          for i, role, a, size, name, cmd, md5 in rows])
        self.assertEqual(j["size"], os.path.getsize(self.image))
        self.assertEqual(j["load"], 0x01000000)
        self.assertEqual(j["attributes"]["q7i:cpu-arch"], "ARMv7")
        self.assertEqual(j["loader_variant"], "ARMv7")
        self.assertIn("\nloader variant (image header): ARMv7\n", listing)

    def test_plan_json_has_the_ram_map_regions_and_entries_of_the_text(self):
        text = tool("plan", self.image, "--board", "raspi2b").stdout
        j = self.json_of("plan", self.image, "--board", "raspi2b", "--json")
        # The Pi 2's firmware enters in HYP mode.
        self.assertEqual((j["board"], j["entry_mode"], j["status"], j["stop"]),
                         ("raspi2b", "hyp", 0, None))
        self.assertEqual(j["ram"], [{"begin": 0, "end": 0x3bffffff, "size": 0x3c000000}])
        # Types and names spelt as the region dump spells them.
        self.assertEqual([(r["begin"], r["end"], r["type"], r["name"]) for r in j["regions"]],
                         [(int(b, 16), int(e, 16), t, n) for b, e, t, n in dumped_regions(text)])
        self.assertIn("mpspin", [r["name"] for r in j["regions"]])
        self.assertEqual(j["entries"], {"kernel": 0x100000, "ombra0": 0x140000,
                                        "roottask": 0x180000})
        self.assertIn("  Starting kernel kernel.elf at %08x\n" % j["entries"]["kernel"], text)
        self.assertEqual(j["kip"]["begin"], 0x103000)
        self.assertEqual([m["cmdline"] for m in j["modules"]],
                         ["kernel.elf -kmon_cmd=demo", "ombra0.elf", "roottask.elf -v",
                          "greeting lang=en"])
        # Free RAM and the regions together are the RAM, without overlap.
        used = sum(f["size"] for f in j["free"])
        used += sum(r["size"] for r in j["regions"] if r["name"] != "cpu_boot")
        self.assertEqual(used, 0x3c000000)

    def test_plan_json_of_a_stop_names_it(self):
        r = tool("plan", self.stopped, "--board", "raspi2b")
        j = self.json_of("plan", self.stopped, "--board", "raspi2b", "--json", status=3)
        self.assertEqual((j["status"], j["result"]), (3, "stop"))
        self.assertRegex(j["stop"], r"^Module 00 'kernel.elf' lies outside RAM")
        self.assertIn("\n" + j["stop"] + "\n", r.stdout)
        self.assertEqual((j["entries"], j["modules"], j["kip"]), ({}, [], None))

    def test_plan_json_of_an_image_the_board_cannot_start_is_an_error(self):
        r = tool("plan", self.image, "--board", "raspi0", "--json")
        self.assertEqual((r.returncode, r.stdout), (5, ""))
        self.assertIn("will not start this image", r.stderr)

    def render(self, svg):
        png = svg + ".png"
        r = subprocess.run(["rsvg-convert", svg, "-o", png], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(png, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", head[16:24])
        self.assertGreater(os.path.getsize(png), 10000)
        return width, height

    def test_plan_svg_renders_and_names_every_module(self):
        svg = os.path.join(self.dir, "demo.svg")
        r = tool("plan", self.image, "--board", "raspi4b-8g", "--svg", svg)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("  Starting kernel ", r.stdout)   # the text goes on as before
        width, height = self.render(svg)
        self.assertGreater(width, 1000)
        self.assertGreater(height, 600)
        with open(svg) as f:
            drawn = f.read()
        for name in MODULE_NAMES + ("loader", "KIP", "kernel options", "MBI", "free",
                                    "kernel entry", "no RAM", "[0x4c000000, 0xbcffffff] 1.8 GiB"):
            self.assertIn(name, drawn)
        for name in MODULE_NAMES:   # before and after the move
            self.assertGreaterEqual(drawn.count(">" + name + " ("), 2, name)

    def test_plan_svg_labels_every_range_whole_and_names_regions_as_the_log(self):
        long_name = "a-data-module-with-a-name-far-longer-than-any-column-is-wide"
        image = self.pack("long-name.bin", "", "none     %s=demo-greeting.txt\n" % long_name)
        svg = os.path.join(self.dir, "long-name.svg")
        text = tool("plan", image, "--board", "raspi2b", "--svg", svg).stdout
        j = self.json_of("plan", image, "--board", "raspi2b", "--json")
        with open(svg) as f:
            labels = re.findall(r"<text [^>]*>([^<]*)</text>", f.read())
        # A cut label ends in "~" where its name stops; the range behind it is whole.
        for label in labels:
            if "~" in label:
                self.assertRegex(label, r"^[^\[]*~ \([^)]*\)  \[0x[0-9a-f]{8}, 0x[0-9a-f]{8}\] "
                                 r"\d+(\.\d)? (bytes|KiB|MiB|GiB)$")
        self.assertTrue(any(label.startswith(long_name[:30]) for label in labels))
        for first, last, kind, name in dumped_regions(text):
            whole = "[0x%08x, 0x%08x] " % (int(first, 16), int(last, 16))
            own = ", free for the kernel" if kind == "Boot" else ""
            self.assertTrue(any(label.startswith("%s (%s%s)  %s" % (name, kind, own, whole))
                                for label in labels), (name, kind, labels))
        for m in j["modules"]:
            whole = "[0x%08x, 0x%08x] " % (m["begin"], m["end"])
            self.assertTrue(any(whole in label for label in labels), m)
        self.assertIn("kernel options  [0x%08x, 0x%08x] 188 bytes"
                      % (j["kernel_options"]["begin"], j["kernel_options"]["end"]), labels)

    def test_plan_svg_of_a_stop_draws_up_to_it(self):
        svg = os.path.join(self.dir, "stopped.svg")
        r = tool("plan", self.stopped, "--board", "raspi2b", "--svg", svg, "--json")
        self.assertEqual(r.returncode, 3)
        self.render(svg)
        with open(svg) as f:
            drawn = f.read()
        self.assertIn("stopped: %s<" % json.loads(r.stdout)["stop"], drawn)
        self.assertNotIn(">KIP ", drawn)

    def test_plan_svg_to_a_file_that_cannot_be_written_fails(self):
        r = tool("plan", self.image, "--board", "raspi2b", "--svg",
                 os.path.join(self.dir, "no", "such", "dir.svg"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot write the memory map", r.stderr)


if __name__ == "__main__":
    unittest.main()
