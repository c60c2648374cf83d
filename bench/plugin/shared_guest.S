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
	.include "guest.inc"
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
	sections_cached_on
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
	watchdog_reset
wait:	wfe
	b	wait
	.ltorg
