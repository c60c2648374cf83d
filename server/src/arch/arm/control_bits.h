/*
 * The system control bits the loader sets itself, for the entry code
 * (crt0.S, vectors.S) and C++ alike: plain numbers, so that assembly, the
 * board build and the host tests read one definition.
 *
 * HSCTLR is the HYP regime's control register. The firmware's stub never
 * writes it, so after reset every bit but the RES1 ones is UNKNOWN: the
 * loader writes it whole. Its layout (ARMv7 with the virtualization
 * extensions, ARMv8 in AArch32): M 0, A 1, C 2, CP15BEN 5, I 12, WXN 19,
 * FI 21, EE 25, TE 30; RES1 bits 3-4, 11, 16, 18, 22-23 and 28-29; the
 * others RES0 (ARMv8's ITD 7 and SED 8 included: IT blocks and SETEND stay
 * legal in HYP mode).
 */
#pragma once

#define ARM_SCTLR_M       (1 << 0)
#define ARM_SCTLR_C       (1 << 2)
#define ARM_SCTLR_I       (1 << 12)
#define ARM_SCTLR_CP15BEN (1 << 5) /* SCTLR and HSCTLR: the CP15 barrier operations are legal */

#define ARM_HSCTLR_RES1 0x30c50818
/* From the first instruction to the end of the self-copy: MMU, caches and
   alignment checking off, exceptions taken little-endian in ARM state. */
#define ARM_HSCTLR_ENTRY (ARM_HSCTLR_RES1 | ARM_SCTLR_CP15BEN)
/* From the end of the self-copy on, and what a HYP kernel gets: the same
   with the instruction cache on. */
#define ARM_HSCTLR_LOADER (ARM_HSCTLR_ENTRY | ARM_SCTLR_I)

/* HDCR: HPMN (bits 0-4) is the number of event counters PL1 sees; reset sets
   it to PMCR.N. Every other field traps or reserves something for HYP mode
   (TPMCR, TPM, HPME, TDE, TDA, TDOSA, TDRA, HPMD ...). */
#define ARM_HDCR_HPMN 0x1f

/* HCPTR with only the bits that read as one set: no coprocessor access traps. */
#define ARM_HCPTR_NO_TRAPS 0x33ff

/* HSR: the exception class in bits 26-31; 0x12 is an HVC from any mode. */
#define ARM_HSR_EC_SHIFT 26
#define ARM_HSR_EC_HVC   0x12

/* HCR.TWI: a WFI outside HYP mode traps to it ("-crashtest=hyp-trap"). */
#define ARM_HCR_TWI (1 << 13)
