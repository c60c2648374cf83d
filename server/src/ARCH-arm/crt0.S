/*
 * Entry code. The firmware jumps to the first byte on one or more CPUs, in
 * ARM state, with its arguments in r0-r3; those four registers are left
 * alone on the whole path to __main. Until the FPU is enabled at
 * do_ignistart only this file runs, and it uses no VFP register.
 *
 * Register use before __main:
 *   r4  actual address of run          r5  link address of run
 *   r7  end of the image (END)         r8  d = link - actual (signed)
 *   r9  copy source  r10 copy destination  r11 scratch  r6/r12 scratch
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

#define SCTLR_C		(1 << 2)
#define SCTLR_I		(1 << 12)
#define CPACR_CP10_11	(0xf << 20)
#define FPEXC_EN	(1 << 30)
#define PSR_IRQ_FIQ_SVC	0xd3
#define BOOT_CPU_UP	0x424f4f54		/* "BOOT" */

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
	b	reloc_check		/* 0x20 */
	.word	0x016f2818		/* 0x24: magic */
	.word	_start			/* 0x28: load and link address */
	.word	_module_data_end	/* 0x2c: end of the whole image */

reloc_check:				/* 0x30 */
	adr	r4, run
	ldr	r5, =run
	cmp	r4, r5
	beq	run

	/* Not where we were linked. Only the boot CPU copies: several CPUs
	   copying at once would overwrite what the first one to finish has
	   already written. Any other CPU waits here until the boot CPU runs
	   at the link address, then parks there. */
	mov	r9, r4
	mov	r10, r5
	branch_if_single_core copy_image
	mrc	p15, 0, r4, c0, c0, 5	/* MPIDR */
	tst	r4, #0xf
	beq	copy_image
	ldr	r11, =boot_cpu_up
	ldr	r12, =BOOT_CPU_UP
4:	wfe
	ldr	r6, [r11]
	cmp	r6, r12
	bne	4b
	bx	r10			/* the link address of run: parks this CPU */

copy_image:
	/* Copy run..END to the link address, caches off (they stay off). */
	mov	r4, r9
	mov	r5, r10
	mov	r11, #0
	mcr	p15, 0, r11, c7, c5, 0	/* ICIALLU */
	mrc	p15, 0, r11, c1, c0, 0
	bic	r11, r11, #SCTLR_C
	bic	r11, r11, #SCTLR_I
	mcr	p15, 0, r11, c1, c0, 0
	ISB

	ldr	r7, crt_end_bin_lsb	/* the slot as loaded: the image tool may have set it */
	subs	r8, r5, r4
	blt	move_below

move_behind:
	/* Moving up: copy downwards from the end, the source never overrun. */
	sub	r9, r7, r8
	mov	r10, r7
1:	ldr	r11, [r9, #-4]!
	str	r11, [r10, #-4]!
	cmp	r10, r5
	bgt	1b
	DSB
	ISB
	bx	r5

move_below:
	/* Moving down: a forward copy would overwrite the code running it, so
	   the five-instruction loop goes to the link address of _start first,
	   below everything that is copied. */
	adr	r9, copy_forward
	ldr	r10, =_start
	mov	r6, #5
2:	ldr	r11, [r9], #4
	str	r11, [r10], #4
	subs	r6, r6, #1
	bne	2b
	DSB
	ISB
	mov	r9, r4
	mov	r10, r5
	ldr	r11, =_start
	bx	r11

copy_forward:				/* runs at _start's link address */
	ldr	r11, [r9], #4
	str	r11, [r10], #4
	cmp	r10, r7
	blt	copy_forward		/* pc-relative: loops at _start too */
	bx	r5

	.ltorg

	/* End-of-image slot: word 0 is 0, word 1 the end of the whole image.
	   The image tool rewrites word 1 when it appends the module area. */
	.balign	8
	.globl	crt_end_bin, crt_end_bin_lsb
crt_end_bin:
	.word	0
crt_end_bin_lsb:
	.word	_module_data_end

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

	/* A secondary CPU: parked for good, interrupts masked. */
	mrc	p15, 0, r4, c1, c0, 0
	orr	r4, r4, #SCTLR_I
	mcr	p15, 0, r4, c1, c0, 0
	mrs	r4, cpsr
	orr	r4, r4, #PSR_IRQ_FIQ_SVC
	msr	cpsr_c, r4
park:
	wfi
	b	park

	.ltorg

cpu_bootup_code_end:
do_ignistart:
	/* The boot CPU runs at the link address: CPUs that entered a copy of
	   the image elsewhere may park now. */
	ldr	r4, =boot_cpu_up
	ldr	r5, =BOOT_CPU_UP
	str	r5, [r4]
	DSB
	sev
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

	/* Set by the boot CPU once it runs at the link address. */
boot_cpu_up:
	.word	0

	.ltorg
