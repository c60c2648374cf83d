/* A guest for the board-time plugin's CTest case (bench/board_time.py smoke),
   entered in SVC mode at 0x01000000 (position-independent): an identity
   map of Normal write-back sections, the MMU and the data cache on for 100
   loads (cached_loop), off again for 50 (uncached_loop), then the watchdog's
   full reset ends QEMU. */
	.arm
	.include "guest.inc"
	.global _start, cached_loop, cached_end, uncached_loop, uncached_end
_start:
	sections_cached_on
	ldr	r0, =0x100000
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
	watchdog_reset
	.ltorg
