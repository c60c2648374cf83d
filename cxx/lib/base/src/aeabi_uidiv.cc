/*
 * Unsigned 32-bit division for the C library's integer printf. Every core
 * of the ARMv7 loader (Cortex-A7, A53 and A72) has UDIV in both instruction
 * sets; the run-time library's shift-and-subtract routine for cores without
 * it is the larger part of the printf's size. The ARMv6 loader keeps it.
 */
#if !__STDC_HOSTED__ && defined(__ARM_FEATURE_IDIV)
extern "C" {
unsigned __aeabi_uidiv(unsigned n, unsigned d)
{
  return n / d;
}

/* The quotient in r0, the remainder in r1: a 64-bit value's two halves. */
unsigned long long __aeabi_uidivmod(unsigned n, unsigned d)
{
  unsigned q = n / d;
  return q | static_cast<unsigned long long>(n - q * d) << 32;
}
}
#endif
