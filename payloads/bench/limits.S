/*
 * The limit loops: the fastest ways this CPU has to copy and to fill memory,
 * in 64-byte bursts. Each takes (dst, src or pattern, bytes) with bytes a
 * multiple of 512 and both addresses 8-byte aligned.
 */
	.syntax unified
	.arm
	.fpu	vfpv3
	.text

	.macro	limit_loop name
	.global	\name
	.type	\name, %function
\name:
	.endm

@ Sixteen integer registers' worth per burst: two ldm/stm pairs of eight.
limit_loop copy_ldm
	push	{r4-r10}
1:	ldmia	r1!, {r3-r10}
	stmia	r0!, {r3-r10}
	ldmia	r1!, {r3-r10}
	stmia	r0!, {r3-r10}
	subs	r2, r2, #64
	bne	1b
	pop	{r4-r10}
	bx	lr

@ One VFP burst (eight doublewords) per iteration.
limit_loop copy_vfp
1:	vldmia	r1!, {d0-d7}
	vstmia	r0!, {d0-d7}
	subs	r2, r2, #64
	bne	1b
	bx	lr

@ Eight VFP bursts per iteration.
limit_loop copy_vfp8
1:	.rept	8
	vldmia	r1!, {d0-d7}
	vstmia	r0!, {d0-d7}
	.endr
	subs	r2, r2, #512
	bne	1b
	bx	lr

limit_loop fill_stm
	push	{r4-r10}
	mov	r3, r1
	mov	r4, r1
	mov	r5, r1
	mov	r6, r1
	mov	r7, r1
	mov	r8, r1
	mov	r9, r1
	mov	r10, r1
1:	stmia	r0!, {r3-r10}
	stmia	r0!, {r3-r10}
	subs	r2, r2, #64
	bne	1b
	pop	{r4-r10}
	bx	lr

	.macro	pattern_d0_d7
	vmov	d0, r1, r1
	vmov.f64 d1, d0
	vmov.f64 d2, d0
	vmov.f64 d3, d0
	vmov.f64 d4, d0
	vmov.f64 d5, d0
	vmov.f64 d6, d0
	vmov.f64 d7, d0
	.endm

limit_loop fill_vfp
	pattern_d0_d7
1:	vstmia	r0!, {d0-d7}
	subs	r2, r2, #64
	bne	1b
	bx	lr

limit_loop fill_vfp8
	pattern_d0_d7
1:	.rept	8
	vstmia	r0!, {d0-d7}
	.endr
	subs	r2, r2, #512
	bne	1b
	bx	lr
