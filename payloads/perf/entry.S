/*
 * Entry of the timing kernel. Its first instruction reads the generic timer
 * (CNTPCT): under QEMU's -icount shift=0 that count is the guest's work from
 * reset to here. Then only CPU 0 goes on; it enables the FPU for the burst
 * loops, switches to its own stack and calls perf_main(count_lo, count_hi).
 */
	.syntax unified
	.arm
	.fpu	vfpv3
	.section .text.entry, "ax"
	.global _start
	.type _start, %function
_start:
	mrrc	p15, 0, r4, r5, c14		@ CNTPCT, before anything else
	mrc	p15, 0, r0, c0, c0, 5		@ MPIDR
	tst	r0, #3
	bne	park

	mrc	p15, 0, r0, c1, c0, 2		@ CPACR: cp10 and cp11 full access
	orr	r0, r0, #(0xf << 20)
	mcr	p15, 0, r0, c1, c0, 2
	isb
	mov	r0, #(1 << 30)			@ FPEXC.EN
	vmsr	fpexc, r0

	ldr	sp, =__stack_top
	mov	r0, r4
	mov	r1, r5
	bl	perf_main
park:
	wfi
	b	park
	.ltorg
	.size _start, . - _start
