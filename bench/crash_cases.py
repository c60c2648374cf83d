#!/usr/bin/env python3
"""The crash cases of the board bench: the loader option "-crashtest" in each
CPU mode the loader can run in, and "-crashtest=hyp-trap" (a HYP trap other
than an HVC, taken from supervisor mode after the hand-over's drop) on the
boards entered in HYP mode. bench/crash_case.py runs a case;
tests/bench/crash.cmake makes one CTest test of each.

    crash_cases.py                  prints the case names, one a line
"""

import dataclasses


@dataclasses.dataclass(frozen=True)
class Crash:
    board: str
    mode: str
    hyp: bool                  # the loader runs (and faults) in HYP mode
    hyp_trap: bool = False     # a WFI trapped to HYP mode instead of a data abort

    @property
    def name(self):
        return "crash.%s.%s%s" % (self.board, self.mode, ".hyp-trap" if self.hyp_trap else "")


CASES = {c.name: c for c in (
    Crash("raspi2b", "link", False),
    Crash("raspi3b", "svc", False),
    Crash("raspi3b", "hyp", True),
    Crash("raspi4b", "hyp", True),
    Crash("raspi4b", "svc", False),
    Crash("raspi0", "kernel", False),
    Crash("raspi2b", "hyp", True, hyp_trap=True),
    Crash("raspi4b", "hyp", True, hyp_trap=True),
)}


if __name__ == "__main__":
    print("\n".join(CASES))
