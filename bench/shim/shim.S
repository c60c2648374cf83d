/*
 * AArch64 entry shim for the 64-bit-capable boards: what the firmware does
 * for a 32-bit image. Entered at EL3 on every CPU; CPU 0 drops into AArch32
 * at the image's first byte in the mode SPSR_MODE selects (SVC or HYP),
 * with r0-r3 = 0; the other CPUs wait in a wfe loop of their own here.
 */
	.text
	.globl	_start
_start:
	mrs	x0, mpidr_el1
	and	x0, x0, #3
	cbnz	x0, park

	mov	x0, #0x131		/* NS, RES1 bits 4-5, HCE; RW = 0: AArch32 below */
	msr	scr_el3, x0
	mov	x0, #SPSR_MODE		/* AArch32, A/I/F masked */
	msr	spsr_el3, x0
	ldr	x0, =IMAGE_ENTRY
	msr	elr_el3, x0
	mov	x0, #0
	mov	x1, #0
	mov	x2, #0
	mov	x3, #0
	isb
	eret

park:
	wfe
	b	park
