#!/usr/bin/env python3
"""The installed package as its users see it.

    install_test.py BUILD_DIR SOURCE_DIR layout|deb|lintian|project|example|readme

layout   `cmake --install` into a fresh prefix gives exactly the package's
         files (the headers in a directory of their own, the documentation),
         the loaders as built, the manual pages the build made, and a tool
         whose "plan" finds its helper in the prefix.
deb      the Debian package `make deb` builds holds the same files under /usr,
         with its copyright file, changelog and lintian overrides, stripped
         host programs and the fields apt reads; man finds each of its pages
         by section and name, with the sections a manual page has.
lintian  lintian finds nothing in that package: no error, warning or
         information that an override with its reason does not cover.
project  a project outside the tree packs images with find_package(Ignistart)
         and ignistart_add_image()'s LIST form; they pass "verify", boot on
         emulated boards (through the installed AArch64 shim on the Pi 3) and
         are packed again when the list or a file it names changes.
example  examples/hello-kernel as the Debian package ships it, built against
         the package's files with its strict toolchain file alone and every
         image packed strictly, the host's /usr/include out of the compiler's
         reach (where the machine lets the test mount over it) and a C
         library's headers in the package's include/: every header the kernel
         read is the package's or the cross compiler's, int32_t is long int.
         The KERNEL form, the linker script, its boot tests under CTest and its
         run target; the images follow the kernel's sources. STRICT's errors
         and the warnings name the call's file and line; without the toolchain
         file the host's compiler is refused with the hint.
readme   the README's "Installing" snippets, run as written.
"""

import gzip
import json
import os
import shutil
import stat
import struct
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
# The AArch64 entry shims and the firmware stand-in `run` enters the boards through.
SHIMS = ["bench-shim-svc.elf", "bench-shim-hyp.elf",
         "bench-fw-firmware.bin", "bench-fw-stub.bin"]
ARM_DIR = "lib/ignistart"
EXECUTABLES = ["bin/ignistart-image", "libexec/ignistart/ignistart-plan"]
CMAKE_FILES = ["IgnistartConfig.cmake", "IgnistartConfigVersion.cmake", "IgnistartImage.cmake",
               "IgnistartBootTest.cmake", "IgnistartKernelToolchain.cmake",
               "IgnistartKernel.ld.in", "IgnistartPack.sh"]
TOOLCHAIN = "lib/cmake/Ignistart/IgnistartKernelToolchain.cmake"
# The kernel authors' headers: a directory of their own, not the prefix's include/.
HEADERS_DIR = "share/ignistart/include"
# What the Debian package has beyond the installed files.
DEBIAN_FILES = ["share/doc/ignistart/copyright", "share/doc/ignistart/changelog.gz",
                "share/lintian/overrides/ignistart"]


# The documentation under share/doc/ignistart/, laid out as in the tree.
DOCS = ["README.md", "tools/ignistart-image/README.md", "docs/demo-map.png"]
EXAMPLE_DIR = "examples/hello-kernel"


def man_pages():
    """The pages the build made, by name (NAME.N)."""
    man = os.path.join(BUILD, "man")
    return sorted(os.listdir(man)) if os.path.isdir(man) else []


def installed_page(page):
    """Where the page NAME.N lies in the prefix: share/man/manN/NAME.N.gz."""
    return "share/man/man%s/%s.gz" % (page.rsplit(".", 1)[1], page)


# What every manual page tells, in this order; the commands' pages also
# OPTIONS (but key's) and EXIT STATUS.
MAN_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXAMPLES", "SEE ALSO"]


def expected_files():
    """Every file of the package, relative to the prefix."""
    files = set(EXECUTABLES)
    files |= {ARM_DIR + "/" + f for f in LOADERS + SHIMS}
    files |= {"lib/cmake/Ignistart/" + f for f in CMAKE_FILES}
    files |= {installed_page(page) for page in man_pages()}
    files |= {"share/doc/ignistart/" + f for f in DOCS}
    example = os.path.join(SOURCE, EXAMPLE_DIR)
    files |= {"share/doc/ignistart/%s/%s" % (EXAMPLE_DIR, f) for f in os.listdir(example)}
    headers = os.path.join(SOURCE, "include")
    for top, _, names in os.walk(os.path.join(headers, "ignistart")):
        files |= {HEADERS_DIR + "/" + os.path.relpath(os.path.join(top, n), headers)
                  for n in names}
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
        installed = os.path.join(prefix, ARM_DIR, f)
        if os.path.exists(installed) and not same_bytes(installed, os.path.join(BUILD, f)):
            problems.append("%s/%s differs from the build's" % (ARM_DIR, f))
    for page in man_pages():
        installed = os.path.join(prefix, installed_page(page))
        if os.path.exists(installed):
            with gzip.open(installed) as fi, open(os.path.join(BUILD, "man", page), "rb") as fb:
                if fi.read() != fb.read():
                    problems.append("the installed %s is not the build's page" % page)
    if problems:
        return problems

    # "plan" runs the helper from libexec/, as the build's tool runs its own.
    tool = os.path.join(prefix, "bin", "ignistart-image")
    image = os.path.join(tmp, "demo.bin")
    run(tool, "pack", os.path.join(prefix, ARM_DIR, "ignistart.elf"),
        os.path.join(BUILD, "payloads", "demo.list"), "-o", image)
    installed_plan = run(tool, "plan", image, "--board", "raspi2b")
    built_plan = run(os.path.join(BUILD, "ignistart-image"), "plan", image, "--board", "raspi2b")
    if installed_plan != built_plan or "Starting kernel" not in installed_plan:
        problems.append("the installed tool's plan differs from the build's:\n%s\n---\n%s"
                        % (installed_plan, built_plan))
    return problems


# ---- deb --------------------------------------------------------------------

def make_deb(tmp):
    """The package as `make deb` makes it, into tmp."""
    run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
        "-B", tmp)
    debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
    if len(debs) != 1:
        raise SystemExit("cpack made %s, not one .deb" % debs)
    return os.path.join(tmp, debs[0])


def elf_sections(path):
    return run("readelf", "-SW", path)


def test_deb(tmp):
    deb = make_deb(tmp)
    listing = run("dpkg-deb", "-c", deb).splitlines()
    # drwxr-xr-x root/root 0 2026-12-21 01:00 ./usr/bin/
    entries = {line.split()[5][len("./usr/"):]: line.split()[0] for line in listing
               if line.split()[5].startswith("./usr/")}
    files = {path for path, mode in entries.items() if mode.startswith("-")}
    problems = compare_sets("in the package", expected_files() | set(DEBIAN_FILES), files)
    for f in EXECUTABLES:
        if f in entries and entries[f][3] != "x":
            problems.append("%s is not executable in the package (%s)" % (f, entries[f]))

    fields = dict(line.split(": ", 1) for line in
                  run("dpkg-deb", "-f", deb, "Package", "Architecture", "Depends",
                      "Recommends").splitlines())
    if fields.get("Package") != "ignistart":
        problems.append("package name %r" % fields.get("Package"))
    depends = fields.get("Depends", "")
    # The tool links OpenSSL's libcrypto; the plan helper is a 32-bit program.
    for need in ("libssl3", "libc6-i386", "lib32stdc++6"):
        if need not in depends:
            problems.append("Depends lacks %s: %r" % (need, depends))
    # `run` boots in the emulator and attaches the debugger.
    recommends = [r.strip() for r in fields.get("Recommends", "").split(",")]
    # The kernel toolchain file compiles with arm-none-eabi-gcc.
    if recommends != ["qemu-system-arm", "gdb-multiarch", "gcc-arm-none-eabi"]:
        problems.append("Recommends: %r" % fields.get("Recommends"))

    # The host programs without symbols; the loaders with theirs, which pack reads.
    root = os.path.join(tmp, "root")
    run("dpkg-deb", "-x", deb, root)
    for f in EXECUTABLES:
        if ".symtab" in elf_sections(os.path.join(root, "usr", f)):
            problems.append("%s is not stripped in the package" % f)
    for f in LOADERS[0::2]:
        if ".symtab" not in elf_sections(os.path.join(root, "usr", ARM_DIR, f)):
            problems.append("%s/%s lost its symbols in the package" % (ARM_DIR, f))
    problems += check_man_pages(os.path.join(root, "usr"))
    with gzip.open(os.path.join(root, "usr/share/doc/ignistart/changelog.gz"), "rt") as f:
        first = f.readline()
    version = run("dpkg-deb", "-f", deb, "Version").strip()
    if not first.startswith("ignistart (%s) " % version):
        problems.append("the changelog's entry %r is not version %s's" % (first, version))
    return problems


def check_man_pages(prefix):
    """man finds every page in the package by section and name, with its sections; the
    FILES section names the loaders' directory and both loaders."""
    problems = []
    env = dict(os.environ, MANPATH=os.path.join(prefix, "share", "man"), MANWIDTH="100",
               MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    for page in man_pages():
        name, section = page.rsplit(".", 1)
        r = subprocess.run(["man", section, name], capture_output=True, text=True, env=env)
        text = r.stdout.replace("\u2010", "-")
        headings = [line for line in text.splitlines() if line and not line[0].isspace()
                    and line.upper() == line and not line.endswith(")")]
        wanted = list(MAN_SECTIONS)
        if section == "1" and name != "ignistart-image":
            wanted[3:3] = (["OPTIONS"] if name != "ignistart-image-key" else []) + ["EXIT STATUS"]
        if section == "7":
            wanted[3:3] = ["LOADER OPTIONS", "KERNEL OPTIONS"]
            wanted.remove("EXAMPLES")
        if section == "5":
            wanted.remove("FILES")
        remaining = iter(headings)
        if r.returncode != 0 or not all(w in remaining for w in wanted):
            problems.append("man %s %s (status %d): sections %s, wanted %s in this order"
                            % (section, name, r.returncode, headings, wanted))
        if "FILES" in wanted and not all(f in text for f in (
                "/usr/lib/ignistart/ignistart.elf", "/usr/lib/ignistart/ignistart-armv6.elf")):
            problems.append("man %s %s: FILES names not both loaders under /usr/lib/ignistart"
                            % (section, name))
    return problems


def test_lintian(tmp):
    deb = make_deb(tmp)
    r = subprocess.run(["lintian", "--display-info", "--fail-on", "error,warning,info", deb],
                       capture_output=True, text=True)
    tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
    # Status 2: tags were found; any other but 0: lintian itself failed.
    if tags or r.returncode not in (0, 2):
        return ["lintian (status %d) on %s:\n%s%s"
                % (r.returncode, os.path.basename(deb), r.stdout, r.stderr)]
    return []


# ---- project ----------------------------------------------------------------

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(my_boot NONE)
find_package(Ignistart 0.1 REQUIRED)
ignistart_add_image(image7 LOADER armv7 LIST image.list OUTPUT image-armv7.bin)
ignistart_add_image(image6 LOADER armv6 LIST ${CMAKE_CURRENT_SOURCE_DIR}/image.list
                    OUTPUT out/image-armv6.bin)
# The list's modules in the KERNEL form, the loader with options of its own:
# every role's arguments behind its file, inline or quoted.
ignistart_add_image(image7k LOADER armv7 KERNEL payloads/kernel.elf -kmon_cmd=installed
                    OMBRA0 payloads/ombra0.elf ROOTTASK "payloads/roottask.elf -v"
                    MODULES "greeting=greeting.txt lang=en" LOADER_ARGS -verify -maxmem=512
                    OUTPUT image-kernel-form.bin STRICT)
# The former form of the kernel's arguments, still read.
ignistart_add_image(image7d LOADER armv7 KERNEL payloads/kernel.elf KERNEL_ARGS -kmon_cmd=installed
                    OMBRA0 payloads/ombra0.elf ROOTTASK payloads/roottask.elf -v
                    MODULES "greeting=greeting.txt lang=en" LOADER_ARGS -verify -maxmem=512
                    OUTPUT image-deprecated-form.bin)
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


# Calls the functions refuse at configure time, each with its message.
BAD_CALLS = [
    ("ignistart_add_image(bad LOADER armv8 LIST image.list OUTPUT x.bin)",
     "LOADER is armv7 or armv6, not 'armv8'"),
    ("ignistart_add_image(bad LIST image.list OUTPUT x.bin)", "LOADER is missing"),
    ("ignistart_add_image(bad LOADER armv7 LIST missing.list OUTPUT x.bin)", "no list file"),
    ("ignistart_add_image(bad LOADER armv7 LIST image.list OUTPUT x.bin EXTRA)",
     "unknown arguments: EXTRA"),
    ("ignistart_add_image(bad LOADER armv7 OUTPUT x.bin)", "LIST or KERNEL is missing"),
    ("ignistart_add_image(bad LOADER armv7 LIST image.list KERNEL k.elf OUTPUT x.bin)",
     "LIST or KERNEL, not both"),
    ("ignistart_add_image(bad LOADER armv7 LIST image.list OMBRA0 o.elf OUTPUT x.bin)",
     "OMBRA0 belongs to the KERNEL form, not to LIST"),
    ("ignistart_add_image(bad LOADER armv7 KERNEL k.elf)", "OUTPUT is missing"),
    ('file(WRITE "${CMAKE_CURRENT_SOURCE_DIR}/my kernel.elf" "")\n'
     'ignistart_add_image(bad LOADER armv7 KERNEL "my kernel.elf" OUTPUT x.bin)',
     "a modules list cannot name a path with blanks"),
    ("ignistart_add_boot_test(bad image.bin)", "IMAGE and BOARD are missing"),
    ("add_custom_target(other)\nignistart_add_run_target(bad other raspi2b)",
     "other is a target, but not one of ignistart_add_image()"),
    ("enable_testing()\nignistart_add_boot_test(bad image.bin raspi2b TIMEOUT soon)",
     "TIMEOUT is a number of seconds, not 'soon'"),
    # Boards are checked when the project is configured, not when the test runs.
    ("enable_testing()\nignistart_add_boot_test(bad image.bin pi4)",
     "ignistart_add_boot_test(bad): unknown board 'pi4'; the emulated boards are: raspi0 "
     "raspi1ap raspi2b raspi3ap raspi3b raspi4b"),
    ("ignistart_add_run_target(bad image.bin raspi3b+)", "unknown board 'raspi3b+'"),
    ("ignistart_add_run_target(bad image.bin raspi4b-4g)",
     "the raspi4b-4g is not emulated (QEMU models only its SoC, as the raspi4b): boot the image "
     "on raspi4b"),
]


def check_bad_calls(p, tmp):
    problems = []
    for i, (call, message) in enumerate(BAD_CALLS):
        src = os.path.join(tmp, "bad%d" % i)
        os.makedirs(src)
        shutil.copy(p.path("image.list"), src)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(bad NONE)\n"
                    "find_package(Ignistart REQUIRED)\n%s\n" % call)
        r = p.configure(src, os.path.join(src, "build"))
        flat = " ".join((r.stdout + r.stderr).split())
        if r.returncode == 0 or message not in flat:
            problems.append("%s: wanted a failure with %r, got %d:\n%s"
                            % (call, message, r.returncode, r.stderr))
    return problems


def check_kernel_form(p, tool):
    """The KERNEL form packs the same modules as the list, with its loader options."""
    def facts(image):
        return json.loads(run(tool, "list", "--json", os.path.join(p.bin, image)))

    from_list = facts("image-armv7.bin")
    problems = []
    for image in ("image-kernel-form.bin", "image-deprecated-form.bin"):
        from_args = facts(image)
        for a, b in zip(from_list["modules"], from_args["modules"]):
            a, b = ({k: m[k] for k in ("role", "name", "cmdline", "md5")} for m in (a, b))
            if a != b:
                problems.append("%s: module %s, the list's is %s" % (image, b, a))
        if len(from_list["modules"]) != len(from_args["modules"]):
            problems.append("%s: %d modules, the list has %d"
                            % (image, len(from_args["modules"]), len(from_list["modules"])))
        cmdline = from_args["module_table"]["loader_cmdline"]
        if cmdline != "ignistart -verify -maxmem=512":
            problems.append("%s: loader command line %r" % (image, cmdline))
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
    # The former KERNEL_ARGS is read, and the user told what to write instead.
    deprecation = ("ignistart_add_image(image7d): KERNEL_ARGS is deprecated: write the kernel's "
                   "arguments behind its file, as for OMBRA0 and ROOTTASK: KERNEL "
                   "payloads/kernel.elf -kmon_cmd=installed")
    call = "CMakeLists.txt:14 (ignistart_add_image)"
    if deprecation not in " ".join(r.stderr.split()) or call not in r.stderr:
        problems.append("no deprecation of KERNEL_ARGS naming the call:\n" + r.stderr)
    has_headers = os.path.isdir(os.path.join(SOURCE, "include", "ignistart"))
    headers_line = "-- Ignistart headers: " + os.path.join(prefix, HEADERS_DIR)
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
    problems += check_kernel_form(p, tool)
    shims = os.path.join(prefix, ARM_DIR)
    problems += check_boot(p, "raspi3b", "armv7", shims)
    problems += check_boot(p, "raspi0", "armv6", shims)
    problems += check_repacking(p)
    problems += check_bad_calls(p, tmp)
    return problems


# ---- example ----------------------------------------------------------------

# The example as the package ships it.
EXAMPLE_DOC = "share/doc/ignistart/examples/hello-kernel"

# Beside the example's own tests: a loader that stops, a console without the
# expected line, a kernel linked at another address, and the types a kernel's
# <stdint.h> gives: the cross toolchain's, where int32_t is long int (the
# host's 32-bit C library makes it int).
EXAMPLE_EXTRA = """
add_library(types-check OBJECT types_check.c)
target_link_libraries(types-check PRIVATE Ignistart::headers)
ignistart_add_image(stopped LOADER armv7 KERNEL hello-kernel LOADER_ARGS -maxmem=1
                    OUTPUT stopped.bin)
ignistart_add_boot_test(hello.stopped stopped raspi2b TIMEOUT 10)
ignistart_add_boot_test(hello.wrong hello-armv7 raspi2b EXPECT "no such line")
add_executable(high-kernel start.S hello.c)
target_link_libraries(high-kernel PRIVATE Ignistart::headers gcc)
ignistart_kernel_linker_script(high-kernel ADDRESS 0x00400000)
ignistart_add_image(high LOADER armv7 KERNEL high-kernel OUTPUT high.bin)
ignistart_add_boot_test(hello.high high raspi4b EXPECT "hello-kernel: platform rpi")
"""

TYPES_CHECK = """#include <ignistart/ignistart.h>
#include <stdint.h>
_Static_assert(_Generic((int32_t)0, long: 1, default: 0), "int32_t is not the toolchain's long");
_Static_assert(_Generic((uint32_t)0, unsigned long: 1, default: 0), "uint32_t: not unsigned long");
"""

# Where a Debian system keeps its C library's headers: what the package's own
# include directory must not be. Its <stdint.h> stands in for the host's.
HOST_HEADERS = {"stdint.h": '#error "the host C library\'s <stdint.h>"\n',
                "stddef.h": '#error "the host C library\'s <stddef.h>"\n'}


def hiding_host_headers(cmd):
    """cmd with /usr/include out of every compiler's reach (an empty tmpfs in
    a mount namespace of its own), where the machine lets us; else cmd."""
    hide = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs tmpfs /usr/include && exec "$@"', "sh"]
    probe = subprocess.run(hide + ["test", "!", "-e", "/usr/include/stdio.h"],
                           capture_output=True)
    return (hide + cmd) if probe.returncode == 0 else cmd


def check_header_origins(bindir, prefix):
    """Every header the kernel's sources read comes from the package or the
    cross compiler, none from a host include directory."""
    deps = run("ninja", "-C", bindir, "-t", "deps").split()
    headers = [os.path.normpath(d) for d in deps if d.endswith(".h")]
    gcc_include = run("arm-none-eabi-gcc", "-print-file-name=include").strip()
    problems = []
    host_dirs = ("/usr/include", "/usr/local/include", os.path.join(prefix, "include"))
    for command in run("ninja", "-C", bindir, "-t", "commands").splitlines():
        words = command.split()
        for i, w in enumerate(words):
            given = words[i + 1] if w in ("-I", "-isystem") and i + 1 < len(words) else (
                w[2:] if w.startswith("-I") else "")
            if os.path.normpath(given) in host_dirs:
                problems.append("a host include directory on the compiler's line: " + command)
    stdint = [h for h in headers if os.path.basename(h) == "stdint.h"]
    if not stdint or any(not h.startswith(gcc_include + os.sep) for h in stdint):
        problems.append("<stdint.h> is not the cross compiler's (%s): %s" % (gcc_include, stdint))
    for h in sorted(set(headers)):
        if h.startswith(("/usr/include/", "/usr/local/include/",
                         os.path.join(prefix, "include") + os.sep)):
            problems.append("a host header reached the kernel's build: " + h)
    return problems


def extract_deb(tmp):
    """The Debian package's files under tmp/root, as apt would put them under /;
    returns the package's /usr there."""
    deb = make_deb(os.path.join(tmp, "deb"))
    root = os.path.join(tmp, "root")
    run("dpkg-deb", "-x", deb, root)
    return os.path.join(root, "usr")


STRICT_PROJECT = """cmake_minimum_required(VERSION 3.20)
project(strict C ASM)
find_package(Ignistart REQUIRED)
add_executable(k start.S hello.c)
target_link_libraries(k PRIVATE Ignistart::headers gcc)
ignistart_kernel_linker_script(k ADDRESS 0x01000000)
ignistart_add_image(img LOADER armv7 KERNEL k
                    OUTPUT img.bin ${MODE})
"""


def check_strict(tmp, prefix, example):
    """A kernel over the loader: a warning naming the call without STRICT, a
    failed build naming it with STRICT or IGNISTART_STRICT, and no image."""
    src = os.path.join(tmp, "strict")
    os.makedirs(src)
    for f in ("start.S", "hello.c"):
        shutil.copy(os.path.join(example, f), src)
    with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
        f.write(STRICT_PROJECT)
    origin = os.path.join(src, "CMakeLists.txt") + ":7: ignistart_add_image(img)"
    over = "lies over the loader and its module table"
    problems = []
    for i, (defines, strict) in enumerate(((["-DMODE="], False), (["-DMODE=STRICT"], True),
                                           (["-DMODE=", "-DIGNISTART_STRICT=ON"], True))):
        bindir = os.path.join(tmp, "strict-build%d" % i)
        run("cmake", "-S", src, "-B", bindir, "-G", "Ninja",
            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(prefix, TOOLCHAIN), *defines)
        r = subprocess.run(["cmake", "--build", bindir], capture_output=True, text=True)
        out = r.stdout + r.stderr
        wanted = origin + (" STRICT: KERNEL k: " if strict else ": warning: KERNEL k: ")
        image = os.path.exists(os.path.join(bindir, "img.bin"))
        if ((r.returncode != 0) != strict or wanted not in out or over not in out
                or image == strict or (strict and "no image written" not in out)):
            problems.append("%s: wanted %s with %r, got status %d, %s:\n%s"
                            % (" ".join(defines), "a failed build" if strict else "a warning",
                               wanted, r.returncode, "an image" if image else "no image", out))
    return problems


def check_host_compiler(tmp, prefix, example):
    """Without the toolchain file the host's compiler is refused with the hint."""
    r = subprocess.run(["cmake", "-S", example, "-B", os.path.join(tmp, "host-build"),
                        "-DCMAKE_PREFIX_PATH=" + prefix], capture_output=True, text=True)
    flat = " ".join(r.stderr.split())
    wanted = ["ignistart_kernel_linker_script(hello-kernel): the C compiler",
              "makes no bare-metal 32-bit ARM code",
              "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(prefix, TOOLCHAIN)]
    if r.returncode == 0 or not all(w in flat for w in wanted):
        return ["configured with the host's compiler: wanted a failure with %s, got %d:\n%s"
                % (wanted, r.returncode, r.stderr)]
    return []


# A boot test's verdicts, as CTest shows them.
EXAMPLE_FAILURES = {
    "hello.stopped": "the loader stopped on raspi2b (status 3)",
    "hello.wrong": ("the kernel reset the board, but the console shows nothing that matches "
                    "no such line"),
}


def program_headers(path):
    """(type, p_paddr) of each program header of a 32-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    return [struct.unpack_from("<I8xI", data, phoff + i * phentsize)
            for i in range(phnum)]


def check_layout(path, address):
    problems = []
    headers = program_headers(path)
    loads = [paddr for kind, paddr in headers if kind == 1]
    if not loads or loads[0] != address:
        problems.append("%s: loaded at %s, not 0x%x" % (path, [hex(a) for a in loads], address))
    for kind, what in ((16, "KIP"), (17, "kernel options")):
        named = [paddr for k, paddr in headers if k == kind]
        if len(named) != 1:
            problems.append("%s: %d program headers of type %d (the %s)"
                            % (path, len(named), kind, what))
    return problems


# Kernels the package's linker script refuses, each with its message.
BAD_KERNELS = [
    ("", "the KIP (q7_kernel_info_t) belongs in section .kip"),
    ('__attribute__((section(".kip"), aligned(4096))) char kip[344] = {1};',
     "the kernel options record (188 bytes) belongs alone in section .kernel_options"),
]


def check_bad_kernels(tmp, prefix):
    problems = []
    for i, (records, message) in enumerate(BAD_KERNELS):
        src = os.path.join(tmp, "badkernel%d" % i)
        os.makedirs(src)
        with open(os.path.join(src, "kernel.c"), "w") as f:
            f.write('__attribute__((section(".text.entry"))) void _start(void) { for (;;); }\n'
                    + records + "\n")
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(bad C)\n"
                    "find_package(Ignistart REQUIRED)\nadd_executable(k kernel.c)\n"
                    "ignistart_kernel_linker_script(k)\n")
        bindir = os.path.join(src, "build")
        run("cmake", "-S", src, "-B", bindir,
            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(prefix, TOOLCHAIN))
        r = subprocess.run(["cmake", "--build", bindir], capture_output=True, text=True)
        if r.returncode == 0 or message not in r.stdout + r.stderr:
            problems.append("%r: wanted a failed link with %r, got %d:\n%s%s"
                            % (records, message, r.returncode, r.stdout, r.stderr))
    return problems


def ctest(bindir, *args):
    return subprocess.run(["ctest", "--test-dir", bindir, "--output-on-failure"] + list(args),
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)


def test_example(tmp):
    # The Debian package's files, with a C library's headers in its include/
    # as the host's are in /usr/include.
    prefix = extract_deb(tmp)
    os.makedirs(os.path.join(prefix, "include"), exist_ok=True)
    for name, text in HOST_HEADERS.items():
        with open(os.path.join(prefix, "include", name), "w") as f:
            f.write(text)
    example = os.path.join(prefix, EXAMPLE_DOC)
    src, bindir = os.path.join(tmp, "src"), os.path.join(tmp, "build")
    shutil.copytree(example, src)
    with open(os.path.join(src, "CMakeLists.txt"), "a") as f:
        f.write(EXAMPLE_EXTRA)
    with open(os.path.join(src, "types_check.c"), "w") as f:
        f.write(TYPES_CHECK)
    # The toolchain file alone: no prefix path, strict root path modes; every
    # image packed strictly.
    run("cmake", "-S", src, "-B", bindir, "-G", "Ninja", "-DIGNISTART_STRICT=ON",
        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(prefix, TOOLCHAIN))
    with open(os.path.join(bindir, "CMakeCache.txt")) as f:
        cache = f.read()
    problems = []
    if "Ignistart_DIR:PATH=%s\n" % os.path.join(prefix, "lib", "cmake", "Ignistart") not in cache:
        problems.append("the toolchain file did not lead find_package to the prefix")
    # The kernel compiled with no host header in reach.
    run(*hiding_host_headers(["cmake", "--build", bindir]))
    problems += check_header_origins(bindir, prefix)
    problems += check_layout(os.path.join(bindir, "hello-kernel.elf"), 0x00100000)
    problems += check_layout(os.path.join(bindir, "high-kernel"), 0x00400000)

    r = ctest(bindir, "-E", r"hello\.(stopped|wrong)")
    if r.returncode != 0:
        problems.append("the example's boot tests failed:\n" + r.stdout)
    for name, verdict in EXAMPLE_FAILURES.items():
        r = ctest(bindir, "-R", "^%s$" % name.replace(".", r"\."))
        if r.returncode == 0 or verdict not in " ".join(r.stdout.split()):
            problems.append("%s: wanted a failure with %r, got %d:\n%s"
                            % (name, verdict, r.returncode, r.stdout))

    r = subprocess.run(["cmake", "--build", bindir, "--target", "run-raspi2b"],
                       capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
    if r.returncode != 0 or "hello-kernel: platform rpi" not in r.stdout:
        problems.append("the run target (status %d):\n%s%s" % (r.returncode, r.stdout, r.stderr))

    problems += check_bad_kernels(tmp, prefix)
    problems += check_strict(tmp, prefix, example)
    problems += check_host_compiler(tmp, prefix, example)

    # A changed source links the kernel again, and both images are packed again.
    images = [os.path.join(bindir, "hello-%s.bin" % v) for v in ("armv7", "armv6")]
    before = [os.stat(i).st_mtime_ns for i in images]
    run("cmake", "--build", bindir)
    if [os.stat(i).st_mtime_ns for i in images] != before:
        problems.append("a build without changes packed the example's images again")
    with open(os.path.join(src, "hello.c"), "a") as f:
        f.write("\nconst char hello_extra[] = \"a change\";\n")
    newer_than(os.path.join(src, "hello.c"), images[0])
    run("cmake", "--build", bindir)
    for image, then in zip(images, before):
        with open(image, "rb") as f:
            if os.stat(image).st_mtime_ns == then or b"a change" not in f.read():
                problems.append("%s was not packed again with the changed kernel" % image)
    return problems


# ---- readme -----------------------------------------------------------------

# A strict cross toolchain file of a user's own, as the README's last snippet
# assumes: packages only from the target's root.
OWN_TOOLCHAIN = """set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(arch "-marm -march=armv6kz -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${arch} -mno-unaligned-access -ffreestanding")
set(CMAKE_ASM_FLAGS_INIT "${arch}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${arch} -nostdlib -nostartfiles")
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"""


def readme_snippets(heading):
    """The indented blocks of one section of the README, in order; blank
    lines inside a block belong to it."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    at = text.index("\n%s\n" % heading)
    end = text.find("\n#", at + len(heading) + 2)
    blocks, block = [], []
    for line in text[at:end].splitlines() + ["end"]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block and not line.strip():
            block.append("")
        elif block:
            blocks.append("\n".join(block).strip("\n") + "\n")
            block = []
    return blocks


def shell(snippet, cwd, home):
    """Runs a snippet's command lines as a user's shell would, one by one."""
    env = dict(os.environ, HOME=home)
    for line in snippet.splitlines():
        r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", line], cwd=cwd, env=env,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=600)
        if r.returncode != 0:
            return r, line
    return r, None


def readme_project(tmp, name, cmake_lists):
    src = os.path.join(tmp, name)
    os.makedirs(os.path.join(src, "configs"))
    for f in ("start.S", "hello.c"):
        shutil.copy(os.path.join(SOURCE, "examples", "hello-kernel", f), src)
    with open(os.path.join(src, "configs", "init.cfg"), "w") as f:
        f.write("init configuration\n")
    with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
        f.write(cmake_lists)
    return src


def test_readme(tmp):
    blocks = readme_snippets("### Installing")
    kinds = ["cmake --install", "cmake_minimum_required", "cmake -S", "cmake -S"]
    if len(blocks) != len(kinds) or not all(b.startswith(k) for b, k in zip(blocks, kinds)):
        return ["the Installing section's snippets are no longer %s:\n%s"
                % (kinds, "\n".join(blocks))]
    install_line, project, configure, own_toolchain = blocks
    home = os.path.join(tmp, "home")
    tree = os.path.join(tmp, "tree")
    os.makedirs(home)
    os.makedirs(tree)
    os.symlink(BUILD, os.path.join(tree, "build"))
    r, failed = shell(install_line, tree, home)
    if failed:
        return ["%s: status %d\n%s%s" % (failed, r.returncode, r.stdout, r.stderr)]

    problems = []
    src = readme_project(tmp, "with-package-toolchain", project)
    r, failed = shell(configure, src, home)
    if failed:
        problems.append("%s: status %d\n%s%s" % (failed, r.returncode, r.stdout, r.stderr))
    elif "hello-kernel: platform rpi" not in r.stdout:
        problems.append("the run target did not show the kernel's line:\n" + r.stdout)

    src = readme_project(tmp, "with-own-toolchain", project)
    with open(os.path.join(src, "my-toolchain.cmake"), "w") as f:
        f.write(OWN_TOOLCHAIN)
    # Without the variable the strict toolchain file keeps the package out of sight.
    r, _ = shell("cmake -S . -B unseen -DCMAKE_TOOLCHAIN_FILE=my-toolchain.cmake"
                 " -DCMAKE_PREFIX_PATH=~/opt/ignistart", src, home)
    if r.returncode == 0 or 'provided by "Ignistart"' not in " ".join(r.stderr.split()):
        problems.append("the strict toolchain file without Ignistart_DIR: wanted find_package "
                        "to fail, got %d:\n%s" % (r.returncode, r.stderr))
    r, failed = shell(own_toolchain + "cmake --build build\nctest --test-dir build -R raspi2b\n",
                      src, home)
    if failed:
        problems.append("%s: status %d\n%s%s" % (failed, r.returncode, r.stdout, r.stderr))
    return problems


def main():
    test = {"layout": test_layout, "deb": test_deb, "lintian": test_lintian,
            "project": test_project, "example": test_example, "readme": test_readme}[WHAT]
    with tempfile.TemporaryDirectory(prefix="install-") as tmp:
        problems = test(tmp)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
