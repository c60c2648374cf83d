/*
 * The firmware stand-in's hand-over, in 32-bit code: the state the boards'
 * firmware leaves when it enters a 32-bit image on the Pi 2, 3 and 4.
 *
 *   +0  reset     the raspi2b's CPUs start here in Secure SVC mode and go
 *                 through Monitor mode into Non-secure HYP mode
 *   +4  boot_cpu  CPU 0 in HYP mode (from here, or from the AArch64 shim)
 *   +8  secondary CPUs 1-3 in HYP mode
 *
 * Every CPU gets the virtual timer enabled without a compare value
 * (CNTV_CTL = 1), an HVBAR that points where no vectors are, and HSCTLR and
 * HDCR as the firmware, which never writes them, may find them after reset
 * (UNKNOWN bits): HSCTLR with CP15BEN clear (the CP15 barriers undefined in
 * HYP mode, which QEMU does not check) and Thumb exceptions and alignment
 * checking on, HDCR with every trap set and HPMN as reset left it. The others
 * go to the page-0 stub (stub.S); CPU 0 waits until all three have arrived
 * there, sets up the pins as config.txt asks, and enters the image with
 * r0 = 0, r1 = 0xC42 (the machine type) and r2 = the device tree or 0.
 * The bench fills the parameter words before the board starts.
 */
	.syntax unified
	.arch	armv7-a
	.arch_extension sec
	.arch_extension virt
	.arm

	.equ	PARAM_IMAGE, 0x3fe0		@ where the image is entered
	.equ	PARAM_DTB, 0x3fe4		@ r2
	.equ	PARAM_PINS, 0x3fe8		@ PINS_* below
	.equ	PARAM_PERIPH, 0x3fec		@ the SoC's peripheral base
	.equ	PINS_PL011, 1			@ GPIO 14/15 on ALT0
	.equ	PINS_MINI_UART, 2		@ GPIO 14/15 on ALT5, mini UART enabled

	.equ	STUB_ARRIVED, 0xf0		@ stub.S: a word per core
	.equ	MACHINE_TYPE, 0xc42
	.equ	NO_VECTORS, 0xc0000000		@ neither RAM nor a device
	.equ	SCR_NS_HCE, 0x131		@ NS, FW, AW, HCE
	.equ	NSACR_NS_FPU, 0x40c00		@ Non-secure access to cp10/11, NS_SMP
	.equ	PSR_HYP, 0x1da			@ HYP, A/I/F masked
	.equ	HSCTLR_UNKNOWN, 0x70c5081a	@ RES1, TE, A; CP15BEN, I, C, M clear
	.equ	HDCR_TRAPS, 0xfe0		@ TDRA, TDOSA, TDA, TDE, HPME, TPM, TPMCR

	.equ	GPFSEL1, 0x200004
	.equ	GPIO14_15_MASK, 0x3f000		@ bits 12-17
	.equ	GPIO14_15_ALT0, 0x24000
	.equ	GPIO14_15_ALT5, 0x12000
	.equ	AUX_ENABLES, 0x215004
	.equ	AUX_MU_LCR, 0x21504c
	.equ	AUX_MU_CNTL, 0x215060
	.equ	PL011, 0x201000
	.equ	PL011_IBRD, 0x24
	.equ	PL011_FBRD, 0x28
	.equ	PL011_LCRH, 0x2c
	.equ	PL011_CR, 0x30

	/* reg = the peripheral base (r5) + offset */
	.macro	periph reg, offset
	ldr	\reg, =\offset
	add	\reg, \reg, r5
	.endm

	.text
	.globl	_start
_start:
	b	reset
	b	boot_cpu
	b	secondary

reset:
	adr	r0, monitor_vectors
	mcr	p15, 0, r0, c12, c0, 1		@ MVBAR
	ldr	r0, =NSACR_NS_FPU
	mcr	p15, 0, r0, c1, c1, 2		@ NSACR
	isb
	smc	#0

	.align	5
monitor_vectors:
	b	.
	b	.
	b	to_hyp				@ SMC
	b	.
	b	.
	b	.
	b	.
	b	.

to_hyp:
	ldr	r0, =SCR_NS_HCE
	mcr	p15, 0, r0, c1, c1, 0		@ SCR
	isb
	mrc	p15, 0, r0, c0, c0, 5
	ands	r0, r0, #3
	adreq	lr, boot_cpu
	adrne	lr, secondary
	mov	r0, #PSR_HYP
	msr	spsr_cxsf, r0
	movs	pc, lr

hyp_state:
	mov	r0, #1
	mcr	p15, 0, r0, c14, c3, 1		@ CNTV_CTL: enabled, no compare value
	ldr	r0, =NO_VECTORS
	mcr	p15, 4, r0, c12, c0, 0		@ HVBAR
	ldr	r0, =HSCTLR_UNKNOWN
	mcr	p15, 4, r0, c1, c0, 0		@ HSCTLR
	mrc	p15, 4, r0, c1, c1, 1		@ HDCR
	orr	r0, r0, #HDCR_TRAPS
	mcr	p15, 4, r0, c1, c1, 1
	isb
	bx	lr

secondary:
	bl	hyp_state
	mov	r0, #0
	bx	r0

boot_cpu:
	bl	hyp_state
	mov	r1, #STUB_ARRIVED
1:	ldr	r2, [r1, #4]
	ldr	r3, [r1, #8]
	ldr	r4, [r1, #12]
	and	r2, r2, r3
	and	r2, r2, r4
	cmp	r2, #1
	bne	1b

	ldr	r5, =PARAM_PERIPH
	ldr	r5, [r5]
	ldr	r6, =PARAM_PINS
	ldr	r6, [r6]
	periph	r7, GPFSEL1
	ldr	r0, [r7]
	bic	r0, r0, #GPIO14_15_MASK
	tst	r6, #PINS_PL011
	orrne	r0, r0, #GPIO14_15_ALT0
	tst	r6, #PINS_MINI_UART
	orrne	r0, r0, #GPIO14_15_ALT5
	str	r0, [r7]

	periph	r7, AUX_ENABLES
	ldr	r0, [r7]
	tst	r6, #PINS_MINI_UART
	orrne	r0, r0, #1
	biceq	r0, r0, #1
	str	r0, [r7]
	beq	2f
	mov	r0, #3				@ 8 bits
	periph	r7, AUX_MU_LCR
	str	r0, [r7]
	periph	r7, AUX_MU_CNTL		@ receiver and transmitter on
	str	r0, [r7]
2:
	/* The PL011 is set up whatever the pins say (on the Pi 3 and 4 it drives
	   Bluetooth): 115200 baud from the 3 MHz the emulated firmware reports
	   as its clock (mailbox clock id 2), 8 bits, FIFOs on, enabled. */
	periph	r7, PL011
	mov	r0, #1
	str	r0, [r7, #PL011_IBRD]
	mov	r0, #40
	str	r0, [r7, #PL011_FBRD]
	mov	r0, #0x70
	str	r0, [r7, #PL011_LCRH]
	ldr	r0, =0x301			@ UARTEN, TXE, RXE
	str	r0, [r7, #PL011_CR]
3:
	dsb
	ldr	r4, =PARAM_IMAGE
	ldr	r4, [r4]
	ldr	r2, =PARAM_DTB
	ldr	r2, [r2]
	ldr	r1, =MACHINE_TYPE
	mov	r0, #0
	mov	r3, #0
	bx	r4
	.ltorg
