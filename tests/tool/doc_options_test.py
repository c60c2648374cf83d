#!/usr/bin/env python3
"""The options `man 7 ignistart` documents are those the loader reads.

    doc_options_test.py SOURCE_DIR BUILD_DIR

The loader's options are the words its sources look for on its command line
(check_arg() and the option names the serial boot and "-mem=" keep); the
kernel's are the option tables of koptions.cc and "-utest_opts=". A name the
loader reads and the page does not list, or one the page lists and the loader
does not read, fails the test.
"""
import glob
import os
import re
import sys

SOURCE, BUILD = sys.argv[1:3]


def loader_sources():
    for path in glob.glob(os.path.join(SOURCE, "server", "src", "**", "*.cc"), recursive=True):
        with open(path) as f:
            yield os.path.basename(path), f.read()


def read_by_loader():
    loader, kernel = set(), set()
    for name, text in loader_sources():
        if name == "koptions.cc":
            kernel |= set(re.findall(r'\{ " (-[a-z0-9_]+)", F_', text))
        elif name == "init_kip.cc":
            kernel |= set(re.findall(r'Option\[\] = "(-[a-z0-9_]+)=?"', text))
        else:
            loader |= set(re.findall(r'check_arg\([^;]*?, "(-[a-z0-9_]+)=?"\)', text))
            loader |= set(re.findall(r'_?[Oo]ption\[\] = "(-[a-z0-9_]+)=?"', text))
    return loader, kernel


def documented():
    """The option names of the page's LOADER OPTIONS and KERNEL OPTIONS sections."""
    with open(os.path.join(BUILD, "man", "ignistart.7")) as f:
        page = f.read()
    sections = dict(re.findall(r"^\.SH (.+)\n((?:(?!\.SH ).*\n)*)", page, re.M))
    loader_terms = re.findall(r"^\.TP\n(.*)$", sections.get("LOADER OPTIONS", ""), re.M)
    loader = {m for term in loader_terms for m in re.findall(r"\\fB\\(-[a-z0-9_]+)", term)}
    kernel = set(re.findall(r"\\fB\\(-[a-z0-9_]+)", sections.get("KERNEL OPTIONS", "")))
    return loader, kernel


def main():
    problems = []
    for what, read, listed in zip(("loader", "kernel"), read_by_loader(), documented()):
        if not read:
            problems.append("found no %s options in the loader's sources" % what)
        for name in sorted(read - listed):
            problems.append("the loader reads the %s option %s; man 7 ignistart does not list it"
                            % (what, name))
        for name in sorted(listed - read):
            problems.append("man 7 ignistart lists the %s option %s; the loader does not read it"
                            % (what, name))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
