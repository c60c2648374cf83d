/*
 * Entry of the checking kernel, called like a function without arguments.
 * Records the caller's CPU mode, stack and return address before touching
 * anything, parks every CPU but the first, tests that the uninitialised data
 * arrived zeroed, clears it, switches to its own stack and calls kernel_main
 * with the recorded state. Every address is taken PC-relative, so the same
 * code runs wherever the loader placed the image.
 */
	.syntax unified
	.arm
	.section .text.entry, "ax"
	.global _start
	.type _start, %function
_start:
	mrs	r4, cpsr
	mov	r5, sp
	mov	r6, lr
	adr	r7, _start

	/* Only Cortex-A cores (part numbers 0xCxx, 0xDxx) have MPIDR. */
	mrc	p15, 0, r0, c0, c0, 0		@ MIDR
	lsr	r0, r0, #12			@ ARMv6 has no bit-field extract
	and	r0, r0, #0xf
	cmp	r0, #0xc
	cmpne	r0, #0xd
	bne	1f
	mrc	p15, 0, r0, c0, c0, 5		@ MPIDR
	tst	r0, #3
	bne	park
1:
	/* The caller's stack: non-zero, word aligned, and the word below it
	   keeps what is written there. */
	mov	r8, #0
	cmp	r5, #0
	beq	2f
	tst	r5, #3
	bne	2f
	ldr	r0, =0x5AA5C33C
	str	r0, [r5, #-4]
	ldr	r1, [r5, #-4]
	cmp	r0, r1
	bne	2f
	mvn	r0, r0
	str	r0, [r5, #-4]
	ldr	r1, [r5, #-4]
	cmp	r0, r1
	moveq	r8, #1
2:
	ldr	r0, .Lbss_start
.Lpc0:	add	r0, r0, pc			@ pc reads as .Lpc0 + 8
	ldr	r1, .Lbss_end
.Lpc1:	add	r1, r1, pc
	/* r9 = 1 if every word of the uninitialised data is zero. */
	mov	r9, #1
	mov	r2, r0
3:	cmp	r2, r1
	bhs	4f
	ldr	r3, [r2], #4
	cmp	r3, #0
	movne	r9, #0
	b	3b
4:	mov	r3, #0
5:	cmp	r0, r1
	strlo	r3, [r0], #4
	blo	5b

	ldr	r0, .Lstack_top
.Lpc2:	add	r0, r0, pc
	mov	sp, r0
	push	{r4-r9}			@ struct Entry_state, in register order
	mov	r0, sp
	bl	kernel_main
park:
	wfe
	b	park

	.align 2
.Lbss_start:	.word	__bss_start - (.Lpc0 + 8)
.Lbss_end:	.word	__bss_end - (.Lpc1 + 8)
.Lstack_top:	.word	__stack_top - (.Lpc2 + 8)
	.ltorg
	.size _start, . - _start

/*
 * Where a secondary CPU woken by the checking kernel starts: it stores its
 * core number plus 0x100 in kchk_woken, makes the store visible, wakes the
 * boot CPU and waits for good.
 */
	.global kchk_secondary
	.type kchk_secondary, %function
kchk_secondary:
	mrc	p15, 0, r0, c0, c0, 5		@ MPIDR
	and	r0, r0, #3
	orr	r0, r0, #0x100
	ldr	r1, .Lwoken
.Lpc3:	add	r1, r1, pc
	str	r0, [r1]
	mov	r2, #0
	mcr	p15, 0, r2, c7, c10, 4		@ data synchronisation barrier
	sev
6:	wfe
	b	6b
	.align 2
.Lwoken:	.word	kchk_woken - (.Lpc3 + 8)
	.size kchk_secondary, . - kchk_secondary

/* The run-time address of kchk_secondary, wherever the image was placed. */
	.global kchk_secondary_addr
	.type kchk_secondary_addr, %function
kchk_secondary_addr:
	adr	r0, kchk_secondary
	bx	lr
	.size kchk_secondary_addr, . - kchk_secondary_addr

/*
 * An HVC with known values in r0-r12 and lr; returns 1 when all of them
 * came back unchanged, else 0. Written as a word: the file is built for
 * ARMv6, which has no virtualization extensions.
 */
	.global kchk_hvc_returns
	.type kchk_hvc_returns, %function
kchk_hvc_returns:
	push	{r4-r11, lr}
	mov	r0, sp
	ldr	r1, =0x11111111
	ldr	r2, =0x22222222
	ldr	r3, =0x33333333
	ldr	r4, =0x44444444
	ldr	r5, =0x55555555
	ldr	r6, =0x66666666
	ldr	r7, =0x77777777
	ldr	r8, =0x88888888
	ldr	r9, =0x99999999
	ldr	r10, =0xaaaaaaaa
	ldr	r11, =0xbbbbbbbb
	ldr	r12, =0xcccccccc
	ldr	lr, =0xdddddddd
	.inst	0xe1400070			@ hvc #0
	cmp	r0, sp
	ldreq	r0, =0x11111111
	cmpeq	r1, r0
	ldreq	r0, =0x22222222
	cmpeq	r2, r0
	ldreq	r0, =0x33333333
	cmpeq	r3, r0
	ldreq	r0, =0x44444444
	cmpeq	r4, r0
	ldreq	r0, =0x55555555
	cmpeq	r5, r0
	ldreq	r0, =0x66666666
	cmpeq	r6, r0
	ldreq	r0, =0x77777777
	cmpeq	r7, r0
	ldreq	r0, =0x88888888
	cmpeq	r8, r0
	ldreq	r0, =0x99999999
	cmpeq	r9, r0
	ldreq	r0, =0xaaaaaaaa
	cmpeq	r10, r0
	ldreq	r0, =0xbbbbbbbb
	cmpeq	r11, r0
	ldreq	r0, =0xcccccccc
	cmpeq	r12, r0
	ldreq	r0, =0xdddddddd
	cmpeq	lr, r0
	moveq	r0, #1
	movne	r0, #0
	pop	{r4-r11, pc}
	.ltorg
	.size kchk_hvc_returns, . - kchk_hvc_returns
