/* A guest for the board-time plugin's CTest case (bench/board_time.py smoke),
   entered by every CPU in SVC mode at 0x01000000: all of them run the first
   block, which writes SCTLR (I on), so that the CPUs that come later run the
   block CPU 0 translated, as the loader's entry code is. CPU 0 then maps
   the sections as cache_guest.S does, turns the MMU and the data cache on
   and makes its loads in cached_loop for longer than one turn of QEMU's
   round robin, while the other CPUs take their turns in a WFE loop; then the
   watchdog's full reset ends QEMU. Every load of cached_loop is CPU 0's,
   with its cache on. */
	.arm
	.global _start, cached_loop, cached_end
	.equ	ROUNDS, 40000		/* of 1024 loads: some 120 M instructions */
_start:
	mrc	p15, 0, r1, c1, c0, 0
	orr	r1, r1, #0x1000		/* SCTLR.I */
	mcr	p15, 0, r1, c1, c0, 0
	isb
	mrc	p15, 0, r4, c0, c0, 5	/* MPIDR: CPU 0 goes on, the others wait */
	ands	r4, r4, #3
	bne	wait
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
	mrc	p15, 0, r1, c1, c0, 0
	orr	r1, r1, #5		/* SCTLR.M and C */
	mcr	p15, 0, r1, c1, c0, 0
	isb
	ldr	r5, =ROUNDS
2:	ldr	r0, =0x100000
	mov	r1, #1024
cached_loop:
	ldr	r2, [r0], #4
	subs	r1, r1, #1
	bne	cached_loop
cached_end:
	subs	r5, r5, #1
	bne	2b
	ldr	r0, =0x3f100000	/* PM_WDOG, PM_RSTC */
	ldr	r1, =0x5a000008
	str	r1, [r0, #0x24]
	ldr	r1, =0x5a000020
	str	r1, [r0, #0x1c]
3:	b	3b			/* until the reset */
wait:	wfe
	b	wait
	.ltorg
