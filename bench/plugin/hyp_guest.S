/* A guest for the board-time plugin's CTest case (bench/board_time.py smoke),
   entered in HYP mode at 0x01000000 (position-independent): HYP's own
   identity map (long descriptors, four 1 GiB blocks of Normal write-back
   memory), HSCTLR's M and C on for 100 loads (hyp_loop), then an ERET into
   SVC mode, whose SCTLR has the MMU off, for 50 (svc_loop), then the
   watchdog's full reset (BCM2836/7) ends QEMU. On the 64-bit boards the
   plugin knows the mode only by following the ERET. */
	.arm
	.include "guest.inc"
	.arch_extension virt
	.global _start, hyp_loop, hyp_end, svc_loop, svc_end
_start:
	ldr	r0, =0x4000		/* the table */
	mov	r1, #0
	ldr	r2, =0x401		/* block, AF, AttrIndx 0 */
	mov	r4, #0
1:	orr	r3, r2, r1, lsl #30
	add	r5, r0, r1, lsl #3
	str	r3, [r5]
	str	r4, [r5, #4]
	add	r1, r1, #1
	cmp	r1, #4
	bne	1b
	mov	r1, #0
	mcrr	p15, 4, r0, r1, c2	/* HTTBR */
	mov	r1, #0xff
	mcr	p15, 4, r1, c10, c2, 0	/* HMAIR0: attribute 0 Normal write-back */
	ldr	r1, =0x80003500	/* HTCR: inner shareable, write-back walks */
	mcr	p15, 4, r1, c2, c0, 2
	mcr	p15, 4, r1, c8, c7, 0	/* TLBIALLH */
	dsb
	isb
	ldr	r0, =0x100000
	mrc	p15, 4, r1, c1, c0, 0
	orr	r1, r1, #5		/* HSCTLR.M and C */
	mcr	p15, 4, r1, c1, c0, 0
	isb
	mov	r1, #100
hyp_loop:
	ldr	r2, [r0], #4
	subs	r1, r1, #1
	bne	hyp_loop
hyp_end:
	adr	r1, svc_entry
	msr	elr_hyp, r1
	mov	r1, #0x1d3		/* SVC, A, I and F masked */
	msr	spsr_cxsf, r1
	eret
svc_entry:
	mov	r1, #50
svc_loop:
	ldr	r2, [r0], #4
	subs	r1, r1, #1
	bne	svc_loop
svc_end:
	watchdog_reset
	.ltorg
