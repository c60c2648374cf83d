/*
 * Entry code. The firmware jumps to the first byte on one or more CPUs, in
 * ARM state, with its arguments in r0-r3; those four registers are left
 * alone on the whole path to __main. Until the FPU is enabled at
 * do_ignistart only this file runs, and it uses no VFP register.
 *
 * Register use before __main:
 *   r9  actual address of run          r10 link address of run
 *   r4  actual address of _start       r5  link address of _start
 *   r7  end of the image (END)         r8  d = link - actual (signed)
 *   sp  the pen (see pen_address)      lr  where the copy loop returns
 *   r6, r11, r12 scratch; in the copy r9/r10 are source and destination
 */
	.syntax unified
	.arm
	.fpu	vfp

#if __ARM_ARCH >= 7
#  define ISB	isb
#  define DSB	dsb
#else
	/* ARMv6: the barriers are CP15 c7 operations; the register must be 0. */
#  define ISB	mov r12, #0; mcr p15, 0, r12, c7, c5, 4
#  define DSB	mov r12, #0; mcr p15, 0, r12, c7, c10, 4
#endif

/* The parking loop's barriers: the same size in both variants, for the
   plan tool takes one size for the parking code of every loader. */
#if __ARM_ARCH >= 7
#  define PARK_DSB	dsb; nop
#  define PARK_ISB	isb; nop
#else
#  define PARK_DSB	mov r12, #0; mcr p15, 0, r12, c7, c10, 4
#  define PARK_ISB	mov r12, #0; mcr p15, 0, r12, c7, c5, 4
#endif

/* Relative: the no-heap link probe assembles this file without the loader's include paths. */
#include "../arch/arm/control_bits.h"
#include "park.h"
#include "loader_variant.h"

#define SCTLR_C		(1 << 2)
#define SCTLR_I		(1 << 12)
#define CPSR_MODE	0x1f
#define MODE_HYP	0x1a
#define ERET		.inst 0xe160006e	/* ARMv7 virtualization; assembled as a word for the ARMv6 build */
#define ISB_INSN	.inst 0xf57ff06f	/* isb sy, for ARMv7 cores only */
#define CPACR_CP10_11	(0xf << 20)
#define FPEXC_EN	(1 << 30)
#define PEN_GO		0x474f4f4e		/* "GOON": the image has moved */
#define PEN_LOOP	0x50			/* pen + 0x50: the boot CPU's copy loop */
#define PEN_SAVE	0x1c0			/* pen + 0x1c0: r0-r3 during the copy */
#define PEN_PATIENCE_US	200000			/* for CPUs that never come */
#define CORTEX_A72	0xd08			/* MIDR part: BCM2711 */
#define BCM2711_TIMER_CLO 0xfe003004		/* system timer, 1 MHz */
#define BCM2836_TIMER_CLO 0x3f003004		/* BCM2836 and BCM2837 */

/*
 * The pen of the CPUs that wait while the boot CPU moves the image: the
 * first 8-byte boundary behind both the copy (link address to END) and its
 * source (actual address to END - d), so neither touches it. Needs
 * r9 = actual and r10 = link address of run; clobbers r6.
 */
.macro	pen_address reg
	ldr	r6, crt_end_bin_lsb
	cmp	r9, r10
	addhi	r6, r6, r9
	subhi	r6, r6, r10
	add	r6, r6, #7
	bic	r6, r6, #7
	mov	\reg, r6
.endm

/*
 * The flags say whether the CPU runs in HYP mode (eq): there HSCTLR, not
 * SCTLR, controls the caches and the MMU of the running code. The ARM1176
 * never runs in HYP mode, so it never executes the opc1 = 4 forms below.
 */
/*
 * Clean and invalidate [\start, \end) by address to the point of coherency
 * (DCCIMVAC; the ARM1176's c7, c14, 1 is the same operation), a line at a
 * time. The line: CTR's smallest data line on ARMv7 (DminLine, log2 of
 * words), the data cache's line on the ARM1176 (its CTR format, LEN: log2 of
 * the line minus 3). Clobbers \start, \line and \tmp.
 */
.macro	clean_inval_range start, end, line, tmp
	mrc	p15, 0, \tmp, c0, c0, 1	/* CTR */
	tst	\tmp, #0x80000000	/* the ARMv7 format: bits 31-29 are 0b100 */
	movne	\tmp, \tmp, lsr #16
	andne	\tmp, \tmp, #0xf
	moveq	\tmp, \tmp, lsr #12
	andeq	\tmp, \tmp, #3
	addeq	\tmp, \tmp, #1
	mov	\line, #4
	mov	\line, \line, lsl \tmp
	sub	\tmp, \line, #1
	bic	\start, \start, \tmp
1:	cmp	\start, \end
	mcrlo	p15, 0, \start, c7, c14, 1	/* DCCIMVAC */
	addlo	\start, \start, \line
	blo	1b
.endm

.macro	test_hyp tmp
	mrs	\tmp, cpsr
	and	\tmp, \tmp, #CPSR_MODE
	cmp	\tmp, #MODE_HYP
.endm

/* Read and write the running regime's control register, after test_hyp. */
.macro	read_own_sctlr reg
	mrceq	p15, 4, \reg, c1, c0, 0	/* HSCTLR */
	mrcne	p15, 0, \reg, c1, c0, 0	/* SCTLR */
.endm
.macro	write_own_sctlr reg
	mcreq	p15, 4, \reg, c1, c0, 0
	mcrne	p15, 0, \reg, c1, c0, 0
.endm

/*
 * The first thing every CPU does, before any CP15 barrier: in HYP mode
 * HSCTLR written whole (ARM_HSCTLR_ENTRY), and CP15BEN set in SCTLR, the
 * register of the supervisor mode the loader or a kernel may run in. The
 * firmware never writes HSCTLR, so its CP15BEN is UNKNOWN, and without it
 * the CP15 barriers the ARMv6 build uses are undefined instructions in HYP
 * mode on the ARMv7 and ARMv8 cores; the trap would go to an HVBAR that
 * points nowhere. The ARM1176 has no such bit (bit 5 reads as one there)
 * and no barrier instructions: the ARMv6 build tells it by ID_ISAR4's
 * Barrier_instrs field, the CPUID scheme (MIDR bits 16-19 0xF) being no
 * proof of ARMv7, since the ARM1176 reports it too. Keeps r0-r3; clobbers
 * r4 and the flags.
 */
.macro	control_on_entry
#if __ARM_ARCH < 7
	mrc	p15, 0, r4, c0, c0, 0	/* MIDR */
	and	r4, r4, #0xf0000
	cmp	r4, #0xf0000
	bne	9f			/* an ARMv6 core without the ID registers */
	mrc	p15, 0, r4, c0, c2, 4	/* ID_ISAR4 */
	tst	r4, #0xf0000		/* Barrier_instrs: dsb, dmb, isb */
	beq	9f			/* the ARM1176 */
#endif
	test_hyp r4
	ldreq	r4, =ARM_HSCTLR_ENTRY
	mcreq	p15, 4, r4, c1, c0, 0	/* HSCTLR, whole */
	mrc	p15, 0, r4, c1, c0, 0	/* SCTLR */
	orr	r4, r4, #ARM_SCTLR_CP15BEN
	mcr	p15, 0, r4, c1, c0, 0
	ISB_INSN			/* a core of ARMv7 or later has it */
9:
.endm

/*
 * Branch to `single` unless this CPU is of a multiprocessor type (part
 * number 0xB02, or 0xCxx / 0xDxx); only those have an MPIDR to read.
 * Clobbers r4-r6.
 */
.macro	branch_if_single_core single
	mrc	p15, 0, r4, c0, c0, 0	/* MIDR */
	mov	r5, r4, lsl #16
	mov	r5, r5, lsr #20		/* primary part number, bits 15-4 */
	ldr	r6, =0xb02
	cmp	r5, r6
	beq	1f
	and	r6, r5, #0xf00
	cmp	r6, #0xc00
	cmpne	r6, #0xd00
	bne	\single
1:
.endm

	.section .text.entry, "ax"
	.globl	_start
_start:
	/* Image header, laid out like the ARM Linux zImage header. */
	.rept	8
	.word	0xe320f000		/* nop */
	.endr
	b	reloc_check		/* 0x20: over the header's words */
	.word	0x016f2818		/* 0x24: magic */
	.word	_start			/* 0x28: load and link address */
	.word	_module_data_end	/* 0x2c: end of the whole image */
	.word	LOADER_VARIANT_MAGIC	/* 0x30: this loader's variant (loader_variant.h) */
	.word	LOADER_VARIANT_OWN	/* 0x34 */

reloc_check:				/* 0x38 */
	control_on_entry
	adrl	r4, run
	ldr	r5, =run
	cmp	r4, r5
	beq	run

	/* Not where we were linked. Only the boot CPU copies: several CPUs
	   copying at once would overwrite what the first one to finish has
	   already written. Every other CPU waits in a pen that neither the
	   copy nor its source covers, until the boot CPU has moved the
	   image; then it parks at the link address. */
	mov	r9, r4
	mov	r10, r5
	pen_address sp
	branch_if_single_core copy_image
	mrc	p15, 0, r4, c0, c0, 5	/* MPIDR */
	ands	r4, r4, #0xf
	beq	boot_cpu_waits

	/* A secondary CPU: the pen is new code at sp; report in at the slot
	   of this CPU, then wait there. */
	adr	r5, pen
	mov	r7, sp
	mov	r6, #(pen_end - pen) / 4
5:	ldr	r11, [r5], #4
	str	r11, [r7], #4
	subs	r6, r6, #1
	bne	5b
	ldr	r11, =PEN_ARRIVED
	add	r12, sp, #PEN_SLOTS
	cmp	r4, #3			/* four slots: these SoCs have four CPUs */
	movhi	r4, #3
	str	r11, [r12, r4, lsl #2]
	DSB
	mov	r11, #0
	mcr	p15, 0, r11, c7, c5, 0	/* ICIALLU */
	mcr	p15, 0, r11, c7, c5, 6	/* BPIALL */
	DSB
	ISB
	add	r11, sp, #PEN_SLOTS
	ldr	r12, =PEN_GO
	bx	sp

	/* Position-independent: copied to the pen and run there. The flag is
	   read before the first wfe, so a CPU that comes after the boot CPU's
	   sev does not sleep for good. */
pen:	ldr	r6, [r11]		/* slot 0: the boot CPU's word */
	cmp	r6, r12
	beq	8f
	wfe
	b	pen
8:	mov	r6, #0			/* the moved image is new code here too */
	mcr	p15, 0, r6, c7, c5, 0	/* ICIALLU */
	mcr	p15, 0, r6, c7, c5, 6	/* BPIALL */
	DSB
	ISB
	bx	r10			/* the link address of run: parks this CPU */
pen_end:
	.if	pen_end - pen > PEN_SLOTS || PEN_SLOTS + 4 * 4 > PEN_LOOP
	.error	"the pen's code, slots and copy loop overlap"
	.endif

boot_cpu_waits:
	/* Clear the release word, which may hold a value from an earlier
	   boot. When the copy covers the entry code of the copy the CPUs
	   entered (the image lies above its link address and overlaps it),
	   give the other CPUs time to leave it: wait until all three have
	   reported in, or for a bounded time for those that never enter. */
	mov	r6, #0
	str	r6, [sp, #PEN_SLOTS]
	cmp	r9, r10
	bls	copy_image
	adr	r11, _start
	ldr	r7, crt_end_bin_lsb
	cmp	r11, r7
	bhs	copy_image
	mrc	p15, 0, r11, c0, c0, 0	/* MIDR: the SoC's system timer */
	mov	r11, r11, lsl #16
	mov	r11, r11, lsr #20
	ldr	r12, =CORTEX_A72
	cmp	r11, r12
	ldreq	r8, =BCM2711_TIMER_CLO
	ldrne	r8, =BCM2836_TIMER_CLO
	ldr	r7, [r8]
	ldr	r6, =PEN_PATIENCE_US
	ldr	r12, =PEN_ARRIVED
6:	ldr	r11, [sp, #PEN_SLOTS + 4]
	cmp	r11, r12
	ldreq	r11, [sp, #PEN_SLOTS + 8]
	cmpeq	r11, r12
	ldreq	r11, [sp, #PEN_SLOTS + 12]
	cmpeq	r11, r12
	beq	7f
	ldr	r11, [r8]
	sub	r11, r11, r7
	cmp	r11, r6
	blo	6b
7:	mov	r6, #0			/* no stale reports for a later boot */
	str	r6, [sp, #PEN_SLOTS + 4]
	str	r6, [sp, #PEN_SLOTS + 8]
	str	r6, [sp, #PEN_SLOTS + 12]

copy_image:
	/* Copy _start..END to the link address with the data cache off and
	   the instruction cache on (the loop's fetches cost a cycle, not an
	   uncached read): the header comes along, so that the moved image is
	   the image. The copy loop runs in the pen area, which neither the
	   copy nor its source covers, so the two may overlap in either
	   direction. It moves 64 bytes at a time in eight-register bursts,
	   r0-r3 among them: the firmware's values wait in the pen meanwhile. */
	adr	r4, _start
	ldr	r5, =_start
	mov	r11, #0
	mcr	p15, 0, r11, c7, c5, 0	/* ICIALLU */
	test_hyp r11
	read_own_sctlr r11
	bic	r11, r11, #SCTLR_C
	orr	r11, r11, #SCTLR_I
	write_own_sctlr r11
	ISB
	add	r12, sp, #PEN_SAVE
	stmia	r12, {r0-r3}

	/* END as loaded (the image tool may have set it), rounded up to a
	   word: the copy moves words, and with the MMU off an unaligned word
	   access faults. Up to three bytes past the image are copied along. */
	ldr	r7, crt_end_bin_lsb
	add	r7, r7, #3
	bic	r7, r7, #3
	subs	r8, r5, r4		/* d = link - actual */

	/* Nothing of the source or the copy may linger in a data or unified
	   cache, where a write-back or a hit would beat the uncached copy:
	   clean and invalidate both ranges before the copy. */
	mov	r0, r4			/* the source */
	sub	r1, r7, r8
	clean_inval_range r0, r1, r2, r3
	mov	r0, r5			/* the copy */
	clean_inval_range r0, r7, r2, r3
	DSB

	ldr	r6, =PEN_GO
	ldr	lr, =run
	add	r10, sp, #PEN_LOOP
	adr	r9, copy_backward
	mov	r11, #(copy_loops_end - copy_backward) / 4
2:	ldr	r12, [r9], #4
	str	r12, [r10], #4
	subs	r11, r11, #1
	bne	2b
	DSB
	add	r0, sp, #PEN_LOOP	/* the loop is new code: out of every cache */
	add	r1, sp, #PEN_SAVE
	clean_inval_range r0, r1, r2, r3
	DSB
	mov	r11, #0
	mcr	p15, 0, r11, c7, c5, 0	/* ICIALLU */
	mcr	p15, 0, r11, c7, c5, 6	/* BPIALL */
	DSB
	ISB
	cmp	r8, #0
	subgt	r9, r7, r8		/* moving up: from the source's end down */
	movgt	r10, r7
	addgt	r11, sp, #PEN_LOOP
	movlt	r9, r4			/* moving down: from the start up */
	movlt	r10, r5
	addlt	r11, sp, #PEN_LOOP + (copy_forward - copy_backward)
	bx	r11

	/* Both copy loops and their end, position-independent: copied to the
	   pen area together and run there. Burst registers: r0-r4, r8, r11,
	   r12; r9 and r10 are source and destination. */
#define BURST	{r0-r4, r8, r11, r12}
copy_backward:
1:	sub	r11, r10, r5		/* words until the rest is whole bursts */
	tst	r11, #63
	beq	2f
	ldr	r11, [r9, #-4]!
	str	r11, [r10, #-4]!
	b	1b
2:	cmp	r10, r5
	bls	copy_done
	ldmdb	r9!, BURST
	stmdb	r10!, BURST
	ldmdb	r9!, BURST
	stmdb	r10!, BURST
	b	2b
copy_forward:
1:	sub	r11, r7, r10
	cmp	r11, #64
	blo	2f
	ldmia	r9!, BURST
	stmia	r10!, BURST
	ldmia	r9!, BURST
	stmia	r10!, BURST
	b	1b
2:	cmp	r10, r7
	bhs	copy_done
	ldr	r11, [r9], #4
	str	r11, [r10], #4
	b	2b

	/* The image is in place. Before it runs, its range leaves every data
	   and unified cache to the point of coherency: a Cortex-A53 keeps
	   fetched instructions in its L2, which ICIALLU does not reach, and
	   the old loader ran there. Then the instruction cache and the branch
	   predictor; the CPUs in the pen may go, the boot CPU runs at the link
	   address with the firmware's r0-r3. */
copy_done:
	DSB
	clean_inval_range r5, r7, r2, r3
	DSB
	mov	r11, #0
	mcr	p15, 0, r11, c7, c5, 0	/* ICIALLU */
	mcr	p15, 0, r11, c7, c5, 6	/* BPIALL */
	DSB
	add	r12, sp, #PEN_SAVE
	ldmia	r12, {r0-r3}
	str	r6, [sp, #PEN_SLOTS]	/* release the pen */
	DSB
	sev
	ISB
	bx	lr
copy_loops_end:
	.if	PEN_LOOP + (copy_loops_end - copy_backward) > PEN_SAVE
	.error	"the copy loops run into the pen's register save area"
	.endif
#undef BURST

	.ltorg

	/* End-of-image slot: word 0 is 0, word 1 the end of the whole image.
	   The image tool rewrites word 1 when it appends the module area. */
	/* On a 32-byte boundary: the parking code behind it then lies alike in
	   both loader variants, its vector table aligned with equal padding. */
	.balign	32
	.globl	crt_end_bin, crt_end_bin_lsb
crt_end_bin:
	.word	0
crt_end_bin_lsb:
	.word	_module_data_end

#ifdef IGNISTART_PARK_SHIFT
	/* A build whose parking code lies IGNISTART_PARK_SHIFT bytes further
	   on: the bench sends it to a loader with parked CPUs, whose parking
	   loop the copy then overwrites with other code. */
	.space	IGNISTART_PARK_SHIFT
#endif

	/* From here on the code stays intact after the handoff: parked CPUs
	   live in it. */
	.balign	4
	.globl	cpu_bootup_code_start, cpu_bootup_code_end
cpu_bootup_code_start:
run:
	branch_if_single_core do_ignistart	/* a single-core type: the boot CPU */

do_cpuid:
	mrc	p15, 0, r4, c0, c0, 5	/* MPIDR; only multiprocessor types have it */
	tst	r4, #0xf
	beq	do_ignistart

	/* A secondary CPU: parked, interrupts masked, in the mode it came in
	   (no mode change out of HYP is valid). It records that it is parked
	   and sleeps until the release word names an address: a loader that
	   received a new image sends it there before it overwrites this code.
	   Normal boots never write the word, so the CPU stays here for good. */
	test_hyp r5
	read_own_sctlr r5
	orr	r5, r5, #SCTLR_I
	write_own_sctlr r5
	cpsid	aif
	and	r4, r4, #(PARK_CPUS - 1)
	adr	r5, cpu_park_state
	adr	r7, cpu_park_release
	ldr	r6, =PARK_PARKED
	str	r6, [r5, r4, lsl #2]
	PARK_DSB
park:
	ldr	r6, [r7]
	cmp	r6, #0
	bne	unpark
	wfe
	b	park

unpark:
	/* Enter the new image as at power-on: caches off, nothing stale. */
	test_hyp r8
	read_own_sctlr r8
	bic	r8, r8, #SCTLR_I
	write_own_sctlr r8
	mov	r8, #0
	mcr	p15, 0, r8, c7, c5, 0	/* ICIALLU */
	mcr	p15, 0, r8, c7, c5, 6	/* BPIALL */
	PARK_DSB
	PARK_ISB
	ldr	r8, =PARK_LEFT
	str	r8, [r5, r4, lsl #2]
	PARK_DSB
	bx	r6

	/* HVBAR for the kernel: the firmware leaves it pointing at no vectors.
	   An HVC returns behind itself with every register as it was: from
	   supervisor mode it arrives as a HYP trap (nothing else traps once the
	   loader has released the HYP level), from HYP mode as a hypervisor
	   call. Any other trap re-executes its instruction when returned to,
	   for ever: while the loader runs (hyp_stub_report names its report
	   entry, vectors.S) it goes to the loader's crash report; after the
	   hand-over, when the loader's code may be gone, it stops here in a
	   branch to itself, as every other exception does. The range is
	   reserved. */
	.balign	32
	.globl	hyp_stub_vectors
hyp_stub_vectors:
	b	.			/* 0x00 not used */
	b	.			/* 0x04 undefined instruction in HYP mode */
	ERET				/* 0x08 HVC in HYP mode */
	b	.			/* 0x0c prefetch abort in HYP mode */
	b	.			/* 0x10 data abort in HYP mode */
	b	hyp_stub_trap		/* 0x14 HYP trap: HVC from supervisor mode, ... */
	b	.			/* 0x18 IRQ */
	b	.			/* 0x1c FIQ */

	/* HTPIDR, a register of HYP mode alone, holds r0 while HSR tells an
	   HVC (the flags are the caller's again after the ERET). */
hyp_stub_trap:
	mcr	p15, 4, r0, c13, c0, 2	/* HTPIDR */
	mrc	p15, 4, r0, c5, c2, 0	/* HSR */
	lsr	r0, r0, #ARM_HSR_EC_SHIFT
	cmp	r0, #ARM_HSR_EC_HVC
	mrc	p15, 4, r0, c13, c0, 2
	bne	1f
	ERET
1:	ldr	r0, hyp_stub_report
	cmp	r0, #0
	bxne	r0
	mrc	p15, 4, r0, c13, c0, 2
	b	.

	.globl	hyp_stub_report
hyp_stub_report:
	.word	0			/* the loader's report entry while it runs, else 0 */

	.ltorg

	.balign	4
	.globl	cpu_park_state, cpu_park_release
cpu_park_state:
	.rept	PARK_CPUS
	.word	0
	.endr
cpu_park_release:
	.word	0

cpu_bootup_code_end:
	.if	cpu_bootup_code_end - cpu_park_state != 4 * (PARK_CPUS + 1)
	.error	"the park words are not the parking code's last five"
	.endif
do_ignistart:
	/* The image is in place: fetch through the instruction cache of the
	   running regime from here to the kernel, with nothing stale in it.
	   With the MMU off it caches fetches only; data stays uncached. */
	mov	r4, #0
	mcr	p15, 0, r4, c7, c5, 0	/* ICIALLU */
	mcr	p15, 0, r4, c7, c5, 6	/* BPIALL */
	DSB
	test_hyp r4
	ldreq	r4, =ARM_HSCTLR_LOADER	/* HYP: written whole again, as a HYP kernel gets it */
	mrcne	p15, 0, r4, c1, c0, 0	/* SCTLR */
	orrne	r4, r4, #SCTLR_I
	write_own_sctlr r4
	ISB
	mrc	p15, 0, r4, c1, c0, 2	/* CPACR: full access to cp10 and cp11 */
	orr	r4, r4, #CPACR_CP10_11
	mcr	p15, 0, r4, c1, c0, 2
	ISB
	mrc	p15, 0, r4, c1, c0, 2
	and	r4, r4, #CPACR_CP10_11
	cmp	r4, #CPACR_CP10_11
	bne	no_fpu
	mov	r4, #FPEXC_EN
	vmsr	fpexc, r4
no_fpu:
	ldr	r4, stack_top_offset
stack_pc:
	add	sp, pc, r4		/* pc reads as stack_pc + 8 */
	bl	__main
3:	b	3b

stack_top_offset:
	.word	crt0_stack_high - (stack_pc + 8)

	.ltorg
