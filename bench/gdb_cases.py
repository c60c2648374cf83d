#!/usr/bin/env python3
"""The gdb cases of the board bench: the loader's control registers read
through QEMU's gdb stub in each phase of a boot and at the kernel's entry.
bench/gdb_case.py runs a case; tests/bench/gdb.cmake makes one CTest test of
each.

    gdb_cases.py                    prints the case names, one a line
"""

import dataclasses


@dataclasses.dataclass(frozen=True)
class Gdb:
    board: str
    mode: str
    kernel: str = "kernel"     # the checking kernel's variant (kernel-hyp: arm:hyp)
    loader: str = ""           # another loader variant than the board's (ignistart-armv6)
    serial: bool = False       # a signed image received over the console instead

    @property
    def name(self):
        suffix = "" if self.kernel == "kernel" else "." + self.kernel
        if self.loader:
            suffix += "." + self.loader.replace("ignistart-", "")
        return "gdb.%s.%s%s%s" % (self.board, self.mode, suffix, ".serial" if self.serial else "")


CASES = {c.name: c for c in (
    Gdb("raspi2b", "link"),
    Gdb("raspi2b", "above"),
    Gdb("raspi2b", "hyp"),
    # The ARMv6 loader on a Cortex-A7 in HYP mode: its CP15 barriers need
    # HSCTLR.CP15BEN, which the firmware stand-in leaves clear.
    Gdb("raspi2b", "hyp", loader="ignistart-armv6"),
    # ... and on a Cortex-A72 above its link address: the first barrier is
    # then the self-copy's (HSCTLR as reset leaves it, CP15BEN clear).
    Gdb("raspi4b", "hyp-above", loader="ignistart-armv6"),
    Gdb("raspi3b", "hyp"),
    Gdb("raspi3b", "svc"),
    Gdb("raspi4b", "hyp"),
    Gdb("raspi4b", "hyp", "kernel-hyp"),
    Gdb("raspi0", "kernel"),
    Gdb("raspi2b", "hyp", serial=True),
    Gdb("raspi2b", "link", serial=True),
    Gdb("raspi0", "kernel", serial=True),
)}


if __name__ == "__main__":
    print("\n".join(CASES))
