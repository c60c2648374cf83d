/* A guest for the board-time plugin's CTest case (bench/board_time.py smoke),
   entered in SVC mode at 0x01000000 (position-independent): an identity
   map of Normal write-back sections, the MMU and the data cache on for 100
   loads (cached_loop), off again for 50 (uncached_loop), then the watchdog's
   full reset ends QEMU. */
	.arm
	.global _start, cached_loop, cached_end, uncached_loop, uncached_end
_start:
	ldr	r0, =0x4000		/* the table: 4096 sections, AP 11, C, B */
	mov	r1, #0
	ldr	r2, =0xc0e
1:	orr	r3, r2, r1, lsl #20
	str	r3, [r0, r1, lsl #2]
	add	r1, r1, #1
	cmp	r1, #4096
	bne	1b
	mcr	p15, 0, r0, c2, c0, 0	/* TTBR0 */
	mvn	r1, #0
	mcr	p15, 0, r1, c3, c0, 0	/* DACR: every domain manager */
	mov	r1, #0
	mcr	p15, 0, r1, c8, c7, 0	/* TLBIALL */
	ldr	r0, =0x100000
	mrc	p15, 0, r1, c1, c0, 0
	orr	r1, r1, #5		/* SCTLR.M and C */
	mcr	p15, 0, r1, c1, c0, 0
	isb
	mov	r1, #100
cached_loop:
	ldr	r2, [r0], #4
	subs	r1, r1, #1
	bne	cached_loop
cached_end:
	mrc	p15, 0, r1, c1, c0, 0
	bic	r1, r1, #5
	mcr	p15, 0, r1, c1, c0, 0
	isb
	mov	r1, #50
uncached_loop:
	ldr	r2, [r0], #4
	subs	r1, r1, #1
	bne	uncached_loop
uncached_end:
	ldr	r0, =0x3f100000	/* PM_WDOG, PM_RSTC */
	ldr	r1, =0x5a000008
	str	r1, [r0, #0x24]
	ldr	r1, =0x5a000020
	str	r1, [r0, #0x1c]
2:	b	2b			/* until the reset */
	.ltorg
