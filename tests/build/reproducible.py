#!/usr/bin/env python3
"""Builds the cross build (loaders, entry shims, payloads) from two copies of the
tree in directories of different names and depths, with the same
SOURCE_DATE_EPOCH, packs the demo image in each, and checks that every file is
byte for byte the same and names neither copy's directory.

usage: reproducible.py SOURCE_DIR IMAGE_TOOL WORK_DIR
"""
import os
import shutil
import subprocess
import sys

EPOCH = "1700000000"
ARTIFACTS = [
    "ignistart.bin", "ignistart-armv6.bin", "ignistart.elf", "ignistart-armv6.elf",
    "bench-shim-svc.elf", "bench-shim-hyp.elf", "bench-fw-firmware.bin", "bench-fw-stub.bin",
    "demo-ignistart.bin",
]


def tree_files(src):
    """The files of the tree as git sees them (tracked, or new and not ignored)."""
    out = subprocess.run(["git", "-C", src, "ls-files", "-co", "--exclude-standard", "-z"],
                         check=True, capture_output=True).stdout.decode()
    return [f for f in out.split("\0")
            if f and not f.startswith("fuzz/") and os.path.isfile(os.path.join(src, f))]


def copy_tree(src, files, dst):
    for f in files:
        os.makedirs(os.path.dirname(os.path.join(dst, f)), exist_ok=True)
        shutil.copy2(os.path.join(src, f), os.path.join(dst, f))


def cross_build(copy, tool, jobs):
    out = os.path.join(copy, "out")
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    toolchain = os.path.join(copy, "cmake", "arm-none-eabi.cmake")
    subprocess.run(["cmake", "-S", os.path.join(copy, "target"), "-B", os.path.join(out, "target"),
                    "-G", "Ninja", "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                    "-DIGNISTART_OUT_DIR=" + out, "-DIGNISTART_BUILD_EPOCH=" + EPOCH],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(out, "target"), "-j", str(jobs)],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "pack", os.path.join(out, "ignistart.elf"),
                    os.path.join(out, "payloads", "demo.list"),
                    "-o", os.path.join(out, "demo-ignistart.bin")],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return out


def artifacts(out):
    names = list(ARTIFACTS)
    payloads = os.listdir(os.path.join(out, "payloads"))
    names += sorted(os.path.join("payloads", f) for f in payloads if f.endswith(".elf"))
    return names


def main():
    src, tool, work = (os.path.abspath(a) for a in sys.argv[1:4])
    shutil.rmtree(work, ignore_errors=True)
    copies = [os.path.join(work, "a", "ignistart"),
              os.path.join(work, "second-place", "deeper", "src")]
    files = tree_files(src)
    jobs = max(1, min(4, len(os.sched_getaffinity(0))))
    outs = []
    for copy in copies:
        copy_tree(src, files, copy)
        outs.append(cross_build(copy, tool, jobs))
    problems = []
    for name in artifacts(outs[0]):
        data = [open(os.path.join(o, name), "rb").read() for o in outs]
        if data[0] != data[1]:
            at = next((i for i, (x, y) in enumerate(zip(*data)) if x != y), min(map(len, data)))
            problems.append(f"{name}: the builds differ (sizes {len(data[0])} and"
                            f" {len(data[1])}, first at {at:#x})")
        for copy, d in zip(copies, data):
            if copy.encode() in d:
                problems.append(f"{name}: names the directory {copy}")
        print(f"{name}: {len(data[0])} bytes")
    if problems:
        print("\n".join(problems))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("both builds are identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
