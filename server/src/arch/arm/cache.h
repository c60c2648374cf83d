/*
 * Cache and TLB maintenance of the loader's CPU, on both loaders: ARMv7
 * (Cortex-A7, A53, A72) and the ARM1176. Levels, line sizes and geometries
 * come from the CPU's own registers (CLIDR, CCSIDR through CSSELR, CTR),
 * never from constants; the ARM1176, which has neither CLIDR nor CCSIDR,
 * uses its whole-cache c7 operations. The decision is the CTR's format,
 * taken at run time: the ARMv6 loader may run on a later core.
 *
 * Every operation completes before it returns (DSB); those that change what
 * the CPU fetches or translates synchronise the instruction stream too (ISB).
 * Ranges are [begin, end) physical addresses (the loader's map is the
 * identity), widened to whole data-cache lines, maintained to the point of
 * coherency: what another observer (the VideoCore, a CPU with its caches
 * off, the next program) reads from memory. The host build sees only the
 * declarations; the walks themselves are in arch/arm/cache_walk.h.
 */
#pragma once

#include <stdint.h>

namespace Arm {

/*
 * The data and unified caches' geometry as CLIDR/CCSIDR (or the ARM1176's
 * CTR) report it is one the set/way walk can encode: every level up to the
 * point of coherency has a known type, its ways and sets fit the set/way
 * operand, and CTR's smallest data line is at least 16 bytes. False: the
 * caches must stay off (the caller says so and goes on without them).
 * The first call reads the registers; the answer is kept.
 */
bool dcache_geometry_ok();

/*
 * Discards every line of the data and unified caches, every level CLIDR
 * reports up to the point of coherency, by set/way (the ARM1176: its
 * whole-cache invalidate). For the moment before the data cache goes on:
 * after reset the caches may hold anything, and nothing in them is the
 * loader's. Never with the data cache on: dirty lines would be lost.
 * False, and nothing done, when dcache_geometry_ok() is false.
 */
bool dcache_invalidate_all();

/*
 * Writes back, then discards, every line of the data and unified caches,
 * by set/way over the same levels (the ARM1176: its whole-cache clean and
 * invalidate). With the data cache still on, lines may be allocated again
 * behind the walk: caches_off_for_handover() is the sequence that leaves.
 * False, and nothing done, when dcache_geometry_ok() is false.
 */
bool dcache_clean_invalidate_all();

/*
 * By address, to the point of coherency, over the lines that [begin, end)
 * touches (line size from CTR: the smallest data line of every level).
 *
 * clean:            memory holds what the CPU wrote (another observer is
 *                   about to read it: the mailbox buffer before the post,
 *                   the parking words after each write).
 * invalidate:       the next read comes from memory (another observer
 *                   wrote it: the mailbox buffer after the reply). A line
 *                   that the range only partly covers is cleaned as well,
 *                   so that what else lies in it survives.
 * clean_invalidate: both: written code before it runs, a range handed to
 *                   an observer that writes it back.
 * Empty ranges (begin >= end) do nothing. Harmless with the caches off.
 */
void dcache_clean_range(uintptr_t begin, uintptr_t end);
void dcache_invalidate_range(uintptr_t begin, uintptr_t end);
void dcache_clean_invalidate_range(uintptr_t begin, uintptr_t end);

/* The same for the one object at `p`. */
template <typename T>
inline void dcache_clean_object(T const volatile *p)
{
  uintptr_t b = reinterpret_cast<uintptr_t>(p);
  dcache_clean_range(b, b + sizeof(T));
}

/*
 * Every TLB entry of the running regime: TLBIALLH in HYP mode, TLBIALL
 * otherwise (the ARM1176: its unified TLB). Before the MMU goes on and
 * after it went off; completes with DSB and ISB.
 */
void tlb_invalidate_all();

/* The instruction cache to the point of unification and the branch
   predictor: nothing stale is fetched or predicted. DSB, ISB. */
void icache_branch_predictor_invalidate_all();

/*
 * The clean exit, for every way the loader leaves (the kernel's entry, a
 * received image's entry, the drop from HYP to supervisor mode): the data
 * and unified caches cleaned and invalidated to the point of coherency,
 * the running regime's MMU and data cache off (HSCTLR in HYP mode, SCTLR
 * otherwise), TLBs, instruction cache and branch predictor invalidated.
 * The instruction cache bit is left as it is: the caller decides it.
 *
 * The order matters on a board and not under QEMU: after the first walk
 * the calling code may have dirtied stack lines again; between turning the
 * data cache off and cleaning those nothing writes memory (one assembly
 * block: the regime's M and C cleared, then the loader's stack cleaned and
 * invalidated by address), and a second walk drops what speculation
 * allocated meanwhile. After the return every access is uncached and
 * nothing in the data caches is the loader's.
 *
 * With the data side off already (never turned on, or off through this
 * sequence before), or with a geometry dcache_geometry_ok() refuses (the
 * caches were never on), the walks are left out: only the MMU/C bits, the
 * stack's lines, the TLBs, the instruction cache and the branch predictor
 * are dealt with. Whoever turns the data cache off in another way cleans
 * it first.
 */
void caches_off_for_handover();

/* The running regime's M and C bits: whether the data side is cached. */
bool dcache_on();

}
