/*
 * Exception vectors of the loader: one table for the PL1 modes (VBAR) and
 * one for HYP mode (HVBAR). Every entry hands its offset, the return
 * address and the SPSR to exception_entry on a fresh stack; nothing returns.
 * The loader's stack is reset: whatever faulted, the report needs one that
 * works, and the loader does not go on.
 */
	.syntax	unified
	.arm
#if __ARM_ARCH < 7
	/* HYP mode exists from ARMv7 on; the ARM1176 never takes these paths.
	   The object still says ARMv6, so that the linked loader (and the
	   image tool, which reads its architecture) does too. */
	.arch	armv7-a
	.object_arch armv6kz
#endif
	.arch_extension virt

	.section .text.vectors, "ax"

.macro	slots prefix
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
	b	\prefix\n
	.endr
.endm

	/* PL1 modes: the link register is the exception's return address, so
	   each entry sets its offset in a stub of its own. */
	.balign	32
	.globl	exception_vectors
exception_vectors:
	slots	pl1_

	/* HYP mode keeps the return address in ELR_hyp: an entry's bl tells
	   the offset through lr. */
	.balign	32
	.globl	hyp_exception_vectors
hyp_exception_vectors:
	.rept	8
	bl	hyp_common
	.endr

	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
pl1_\n:
	mov	r0, #(\n * 4)
	b	pl1_common
	.endr

pl1_common:
	mov	r1, lr
	mrs	r2, spsr
	mov	r3, #0
	b	to_report
hyp_common:
	adr	r0, hyp_exception_vectors + 4
	sub	r0, lr, r0
hyp_registers:
	mrs	r1, elr_hyp
	mrs	r2, spsr
	mov	r3, #1
to_report:
	ldr	sp, =crt0_stack_high
	ldr	r12, =exception_entry
	bx	r12

	/* A HYP trap other than an HVC, from the parking code's HYP table
	   (crt0.S) while the loader runs in supervisor mode. HVBAR is the
	   loader's own table again, so that a fault in the report ends in a
	   reset, not in the parking code's branch to itself. */
	.globl	hyp_stub_trap_report
hyp_stub_trap_report:
	adr	r0, hyp_exception_vectors
	mcr	p15, 4, r0, c12, c0, 0	/* HVBAR */
	isb
	mov	r0, #0x14		/* the HYP trap's offset */
	b	hyp_registers

	.ltorg
