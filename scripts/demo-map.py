#!/usr/bin/env python3
"""The README's picture: the demo image's memory map on raspi2b, as
`ignistart-image plan --svg` draws it, rendered with rsvg-convert.

    demo-map.py BUILD_DIR OUTPUT.png           make the picture
    demo-map.py BUILD_DIR --check PICTURE.png  fail when PICTURE.png is not
                                               what the build draws now

`cmake --build build --target demo-map` (or `make demo-map`) writes
docs/demo-map.png; the CTest case docs.demo_map checks it.
"""

import os
import subprocess
import sys
import tempfile

BOARD = "raspi2b"


def draw(build_dir, png):
    tool = os.path.join(build_dir, "ignistart-image")
    with tempfile.TemporaryDirectory(prefix="demo-map-") as work:
        image = os.path.join(work, "demo.bin")
        svg = os.path.join(work, "demo-map.svg")
        # The map shows no dates, but the image is the same bytes on every build.
        env = dict(os.environ, SOURCE_DATE_EPOCH="0")
        subprocess.run([tool, "pack", os.path.join(build_dir, "ignistart.elf"),
                        os.path.join(build_dir, "payloads", "demo.list"), "-o", image],
                       check=True, env=env)
        subprocess.run([tool, "plan", image, "--board", BOARD, "--svg", svg], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["rsvg-convert", svg, "-o", png], check=True)


def main(argv):
    if len(argv) == 3:
        draw(argv[1], argv[2])
        return 0
    if len(argv) != 4 or argv[2] != "--check":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    picture = argv[3]
    with tempfile.TemporaryDirectory(prefix="demo-map-check-") as work:
        fresh = os.path.join(work, "demo-map.png")
        draw(argv[1], fresh)
        with open(fresh, "rb") as f:
            now = f.read()
    try:
        with open(picture, "rb") as f:
            committed = f.read()
    except OSError as e:
        committed = None
        print("%s: %s" % (picture, e.strerror), file=sys.stderr)
    if committed != now:
        print("%s is not the memory map the build draws now: make it again with\n"
              "  cmake --build %s --target demo-map" % (picture, argv[1]), file=sys.stderr)
        return 1
    print("ok %s" % picture)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
