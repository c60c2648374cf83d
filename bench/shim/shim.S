/*
 * AArch64 entry shim for the 64-bit-capable boards: what the firmware does
 * for a 32-bit image. Entered at EL3 on every CPU; it drops into AArch32 in
 * the mode SPSR_MODE selects (SVC or HYP), with r0-r3 = 0, at the address
 * the bench put in the word at PARAM_ENTRY. CPU 0 always goes; the other
 * CPUs go too when the word at PARAM_ALL_CPUS is non-zero, and otherwise
 * wait in a wfi loop of their own here (halted: QEMU's wfe only yields, and
 * a CPU spinning on it costs a host core). With a non-zero PARAM_SECONDARY
 * the other CPUs enter 32-bit code there instead (the firmware stand-in,
 * firmware.S, which then takes them where the firmware keeps them).
 */
	.equ	PARAM_ENTRY, 0x3ff0
	.equ	PARAM_ALL_CPUS, 0x3ff4
	.equ	PARAM_SECONDARY, 0x3ff8

	.text
	.globl	_start
_start:
	mov	x4, #PARAM_ENTRY
	ldr	w4, [x4]
	mrs	x0, mpidr_el1
	and	x0, x0, #3
	cbz	x0, enter
	mov	x1, #PARAM_SECONDARY
	ldr	w1, [x1]
	cbz	w1, 1f
	mov	w4, w1
	b	enter
1:	mov	x1, #PARAM_ALL_CPUS
	ldr	w1, [x1]
	cbz	w1, park

enter:
	mov	x0, #0x131		/* NS, RES1 bits 4-5, HCE; RW = 0: AArch32 below */
	msr	scr_el3, x0
	mov	x0, #SPSR_MODE		/* AArch32, A/I/F masked */
	msr	spsr_el3, x0
	msr	elr_el3, x4
	mov	x0, #0
	mov	x1, #0
	mov	x2, #0
	mov	x3, #0
	isb
	eret

park:
	wfi
	b	park
