#!/usr/bin/env python3
"""The installed package as its users see it.

    install_test.py BUILD_DIR SOURCE_DIR layout|deb|project

layout   `cmake --install` into a fresh prefix gives exactly the package's
         files, the loaders as built, and a tool whose "plan" finds its helper
         in the prefix.
deb      the Debian package `make deb` builds holds the same files under /usr.
project  a project outside the tree packs images with find_package(Ignistart)
         and ignistart_add_image(); they pass "verify", boot on emulated
         boards (through the installed AArch64 shim on the Pi 3) and are
         packed again when the list or a file it names changes.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

BUILD, SOURCE = (os.path.abspath(a) for a in sys.argv[1:3])
WHAT = sys.argv[3]
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import board as bench  # noqa: E402
import kernel_report as kr  # noqa: E402

LOADERS = ["ignistart.elf", "ignistart.bin", "ignistart-armv6.elf", "ignistart-armv6.bin"]
SHIMS = ["bench-shim-svc.elf", "bench-shim-hyp.elf"]
EXECUTABLES = ["bin/ignistart-image", "libexec/ignistart/ignistart-plan"]


def expected_files():
    """Every file of the package, relative to the prefix."""
    files = set(EXECUTABLES)
    files |= {"share/ignistart/" + f for f in LOADERS + SHIMS}
    files |= {"lib/cmake/Ignistart/" + f for f in
              ("IgnistartConfig.cmake", "IgnistartConfigVersion.cmake", "IgnistartImage.cmake")}
    headers = os.path.join(SOURCE, "include", "ignistart")
    for top, _, names in os.walk(headers):
        files |= {os.path.relpath(os.path.join(top, n), SOURCE) for n in names}
    return files


def run(*cmd, **kw):
    r = subprocess.run(list(cmd), capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s%s" % (r.returncode, " ".join(cmd), r.stdout,
                                                    r.stderr))
    return r.stdout


def install(prefix):
    run("cmake", "--install", BUILD, "--prefix", prefix)


def files_under(prefix):
    return {os.path.relpath(os.path.join(top, n), prefix)
            for top, _, names in os.walk(prefix) for n in names}


def compare_sets(what, expected, got):
    problems = ["%s: missing %s" % (what, f) for f in sorted(expected - got)]
    return problems + ["%s: not expected %s" % (what, f) for f in sorted(got - expected)]


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


# ---- layout -----------------------------------------------------------------

def test_layout(tmp):
    prefix = os.path.join(tmp, "prefix")
    install(prefix)
    problems = compare_sets("installed", expected_files(), files_under(prefix))
    for f in EXECUTABLES:
        path = os.path.join(prefix, f)
        if os.path.exists(path) and not os.stat(path).st_mode & stat.S_IXUSR:
            problems.append("%s is not executable" % f)
    for f in LOADERS + SHIMS:
        installed = os.path.join(prefix, "share", "ignistart", f)
        if os.path.exists(installed) and not same_bytes(installed, os.path.join(BUILD, f)):
            problems.append("share/ignistart/%s differs from the build's" % f)
    if problems:
        return problems

    # "plan" runs the helper from libexec/, as the build's tool runs its own.
    tool = os.path.join(prefix, "bin", "ignistart-image")
    image = os.path.join(tmp, "demo.bin")
    run(tool, "pack", os.path.join(prefix, "share", "ignistart", "ignistart.elf"),
        os.path.join(BUILD, "payloads", "demo.list"), "-o", image)
    installed_plan = run(tool, "plan", image, "--board", "raspi2b")
    built_plan = run(os.path.join(BUILD, "ignistart-image"), "plan", image, "--board", "raspi2b")
    if installed_plan != built_plan or "Starting kernel" not in installed_plan:
        problems.append("the installed tool's plan differs from the build's:\n%s\n---\n%s"
                        % (installed_plan, built_plan))
    return problems


# ---- deb --------------------------------------------------------------------

def test_deb(tmp):
    run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
        "-B", tmp)
    debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
    if len(debs) != 1:
        return ["cpack made %s, not one .deb" % debs]
    deb = os.path.join(tmp, debs[0])
    listing = run("dpkg-deb", "-c", deb).splitlines()
    # drwxr-xr-x root/root 0 2026-12-21 01:00 ./usr/bin/
    entries = {line.split()[5][len("./usr/"):]: line.split()[0] for line in listing
               if line.split()[5].startswith("./usr/")}
    files = {path for path, mode in entries.items() if mode.startswith("-")}
    problems = compare_sets("in the package", expected_files(), files)
    for f in EXECUTABLES:
        if f in entries and entries[f][3] != "x":
            problems.append("%s is not executable in the package (%s)" % (f, entries[f]))

    fields = dict(line.split(": ", 1) for line in
                  run("dpkg-deb", "-f", deb, "Package", "Architecture", "Depends").splitlines())
    if fields.get("Package") != "ignistart":
        problems.append("package name %r" % fields.get("Package"))
    depends = fields.get("Depends", "")
    # The tool links OpenSSL's libcrypto; the plan helper is a 32-bit program.
    for need in ("libssl3", "libc6-i386", "lib32stdc++6"):
        if need not in depends:
            problems.append("Depends lacks %s: %r" % (need, depends))
    return problems


# ---- project ----------------------------------------------------------------

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(my_boot NONE)
find_package(Ignistart 0.1 REQUIRED)
ignistart_add_image(image7 LOADER armv7 LIST image.list OUTPUT image-armv7.bin)
ignistart_add_image(image6 LOADER armv6 LIST ${CMAKE_CURRENT_SOURCE_DIR}/image.list
                    OUTPUT out/image-armv6.bin)
if(TARGET Ignistart::headers)
  get_target_property(dirs Ignistart::headers INTERFACE_INCLUDE_DIRECTORIES)
  message(STATUS "Ignistart headers: ${dirs}")
endif()
"""

LIST = """# the kernel, the tasks and a data module, relative to this list
loader
kernel   payloads/kernel.elf -kmon_cmd=installed
ombra0   payloads/ombra0.elf
roottask payloads/roottask.elf -v
none     greeting=greeting.txt lang=en
"""


class Project:
    def __init__(self, tmp, prefix):
        self.src = os.path.join(tmp, "src")
        self.bin = os.path.join(tmp, "build")
        self.prefix = prefix
        os.makedirs(os.path.join(self.src, "payloads"))
        for name in ("kernel", "ombra0", "roottask"):
            shutil.copy(os.path.join(BUILD, "payloads", name + ".elf"),
                        os.path.join(self.src, "payloads"))
        self.write("CMakeLists.txt", PROJECT)
        self.write("image.list", LIST)
        self.write("greeting.txt", "hello from outside\n")

    def path(self, name):
        return os.path.join(self.src, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def configure(self, src=None, bindir=None):
        return subprocess.run(["cmake", "-S", src or self.src, "-B", bindir or self.bin,
                               "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + self.prefix],
                              capture_output=True, text=True)

    def build(self):
        run("cmake", "--build", self.bin)

    def image(self, variant):
        return os.path.join(self.bin, {"armv7": "image-armv7.bin",
                                       "armv6": "out/image-armv6.bin"}[variant])

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def newer_than(path, ref):
    """Marks path as changed now, once the clock has left ref's time stamp
    behind (never in the future, which would look changed on every build)."""
    while time.time_ns() <= os.stat(ref).st_mtime_ns + 10_000_000:
        time.sleep(0.01)
    os.utime(path)


def image_bytes(p, variant):
    with open(p.image(variant), "rb") as f:
        return f.read()


def check_boot(p, board, variant, shim_dir):
    modules = [kr.Module_file(1, "kernel.elf -kmon_cmd=installed", p.read("payloads/kernel.elf")),
               kr.Module_file(2, "ombra0.elf", p.read("payloads/ombra0.elf")),
               kr.Module_file(3, "roottask.elf -v", p.read("payloads/roottask.elf")),
               kr.Module_file(0, "greeting lang=en", p.read("greeting.txt"))]
    r = bench.boot(board, p.image(variant), bench.BOARDS[board].default_mode,
                   build_dir=shim_dir)
    what = "%s on %s" % (variant, board)
    if r.timed_out or r.status != 0 or "KCHK done" not in r.console:
        return ["%s did not end in the kernel's report and a reset:\n%s" % (what, r.log())]
    inputs = kr.Boot_inputs(board, modules[0].data, modules[0].cmdline, modules,
                            modules[1].data, modules[2].data)
    return ["%s: %s" % (what, m) for m in kr.check_boot(r.console, inputs)]


def check_repacking(p):
    """A build packs again exactly when the list or a file it names changed."""
    problems = []
    before = os.stat(p.image("armv7")).st_mtime_ns
    p.build()
    if os.stat(p.image("armv7")).st_mtime_ns != before:
        problems.append("a build without changes packed the image again")

    p.write("greeting.txt", "changed greeting\n")
    newer_than(p.path("greeting.txt"), p.image("armv7"))
    p.build()
    for variant in ("armv7", "armv6"):
        if b"changed greeting\n" not in image_bytes(p, variant):
            problems.append("%s: a changed module file was not packed again" % variant)

    # A file the list names afresh is followed from then on.
    p.write("extra.txt", "extra module, first\n")
    p.write("image.list", LIST + "none     extra.txt\n")
    newer_than(p.path("image.list"), p.image("armv7"))
    newer_than(p.path("extra.txt"), p.image("armv7"))
    p.build()
    p.write("extra.txt", "extra module, second\n")
    newer_than(p.path("extra.txt"), p.image("armv7"))
    p.build()
    if b"extra module, second\n" not in image_bytes(p, "armv7"):
        problems.append("a file added to the list was not followed")
    return problems


# Calls the function refuses at configure time, each with its message.
BAD_CALLS = [
    ("LOADER armv8 LIST image.list OUTPUT x.bin", "LOADER is armv7 or armv6, not 'armv8'"),
    ("LIST image.list OUTPUT x.bin", "LOADER is missing"),
    ("LOADER armv7 LIST missing.list OUTPUT x.bin", "no list file"),
    ("LOADER armv7 LIST image.list OUTPUT x.bin EXTRA", "unknown arguments: EXTRA"),
]


def check_bad_calls(p, tmp):
    problems = []
    for i, (args, message) in enumerate(BAD_CALLS):
        src = os.path.join(tmp, "bad%d" % i)
        os.makedirs(src)
        shutil.copy(p.path("image.list"), src)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(bad NONE)\n"
                    "find_package(Ignistart REQUIRED)\nignistart_add_image(bad %s)\n" % args)
        r = p.configure(src, os.path.join(src, "build"))
        flat = " ".join((r.stdout + r.stderr).split())
        if r.returncode == 0 or message not in flat:
            problems.append("ignistart_add_image(bad %s): wanted a failure with %r, got %d:\n%s"
                            % (args, message, r.returncode, r.stderr))
    return problems


def test_project(tmp):
    prefix = os.path.join(tmp, "prefix")
    install(prefix)
    p = Project(tmp, prefix)
    r = p.configure()
    if r.returncode != 0:
        return ["configuring the project failed:\n" + r.stdout + r.stderr]
    with open(os.path.join(p.bin, "CMakeCache.txt")) as f:
        found = [line for line in f if line.startswith("Ignistart_DIR:")]
    wanted = os.path.join(prefix, "lib", "cmake", "Ignistart")
    if not found or found[0].strip().split("=", 1)[1] != wanted:
        return ["find_package did not take the test's prefix: %s" % found]
    problems = []
    has_headers = os.path.isdir(os.path.join(SOURCE, "include", "ignistart"))
    headers_line = "-- Ignistart headers: " + os.path.join(prefix, "include")
    if (headers_line in r.stdout.splitlines()) != has_headers:
        problems.append("the tree has %s headers, but Ignistart::headers is %s:\n%s"
                        % ("its" if has_headers else "no",
                           "missing" if has_headers else "given", r.stdout))
    p.build()

    tool = os.path.join(prefix, "bin", "ignistart-image")
    for variant in ("armv7", "armv6"):
        r = subprocess.run([tool, "verify", p.image(variant)], capture_output=True, text=True)
        if r.returncode != 0:
            problems.append("verify %s: %s%s" % (variant, r.stdout, r.stderr))
    if problems:
        return problems
    shims = os.path.join(prefix, "share", "ignistart")
    problems += check_boot(p, "raspi3b", "armv7", shims)
    problems += check_boot(p, "raspi0", "armv6", shims)
    problems += check_repacking(p)
    problems += check_bad_calls(p, tmp)
    return problems


def main():
    test = {"layout": test_layout, "deb": test_deb, "project": test_project}[WHAT]
    with tempfile.TemporaryDirectory(prefix="install-") as tmp:
        problems = test(tmp)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
