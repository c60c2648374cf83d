#!/usr/bin/env python3
"""What scripts/setup.sh decides on machines it cannot be tried on here: no QEMU,
QEMU 7.2, QEMU 10, and a user who is neither root nor has sudo. Each case runs the
script with a PATH of its own: the machine's commands less QEMU, sudo and apt-get,
plus the stand-ins the case needs. Nothing is installed: apt-get only says what it
was asked, and the cases that could install run with --dry-run.

usage: setup_decisions.py SOURCE_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

HIDDEN = ("qemu-system-", "apt-get", "sudo", "id")


def make_path(work, name, stand_ins):
    bin_dir = os.path.join(work, name)
    shutil.rmtree(bin_dir, ignore_errors=True)
    os.makedirs(bin_dir)
    for d in ("/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"):
        if not os.path.isdir(d):
            continue
        for f in os.listdir(d):
            if f.startswith(HIDDEN) or os.path.exists(os.path.join(bin_dir, f)):
                continue
            os.symlink(os.path.join(d, f), os.path.join(bin_dir, f))
    stand_ins = dict({"apt-get": 'echo "apt-get $*"', "id": "echo 0"}, **stand_ins)
    for cmd, body in stand_ins.items():
        path = os.path.join(bin_dir, cmd)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
    return bin_dir


def qemu(version):
    return {"qemu-system-aarch64": f'echo "QEMU emulator version {version} (Debian)"'}


def codename():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    return ""


def main():
    src, work = sys.argv[1], sys.argv[2]
    backports = f"qemu-system-arm qemu-system-common qemu-system-data from {codename()}-backports"
    # name, stand-ins, arguments, expected status, texts the output must hold, texts it must not
    cases = [
        ("no-qemu", {}, ["--dry-run"], 0, [backports, "QEMU none is older than 10"], []),
        ("qemu-7.2", qemu("7.2.19"), ["--dry-run"], 0, [backports, "QEMU 7 is older than 10"], []),
        ("qemu-10", qemu("10.0.2"), ["--dry-run"], 0, [], ["backports"]),
        ("no-root-no-sudo", {"id": "echo 1000"}, [], 1,
         ["not root and no sudo", "apt-get install -t", "qemu-system-arm"], ["apt-get update"]),
        ("bad-argument", {}, ["--frob"], 2, ["usage: scripts/setup.sh [--dry-run]"], []),
    ]
    failed = 0
    for name, stand_ins, args, status, wanted, unwanted in cases:
        path = make_path(work, name, stand_ins)
        r = subprocess.run(["bash", os.path.join(src, "scripts", "setup.sh"), *args],
                           env={"PATH": path, "HOME": work, "LANG": "C"}, cwd=src,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        out = r.stdout + r.stderr
        problems = [f"status {r.returncode}, expected {status}"] if r.returncode != status else []
        problems += [f"says nothing of '{w}'" for w in wanted if w not in out]
        problems += [f"says '{u}'" for u in unwanted if u in out]
        print(f"{name}: {'ok' if not problems else 'FAILED: ' + '; '.join(problems)}")
        if problems:
            print("  " + out.replace("\n", "\n  "))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
