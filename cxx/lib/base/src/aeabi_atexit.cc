/*
 * Exit-function registration for static objects with destructors. The
 * loader never runs them (exit resets the board), so nothing is recorded.
 */
#if !__STDC_HOSTED__
extern "C" {
void *__dso_handle;

int __aeabi_atexit(void *, void (*)(void *), void *)
{
  return 0;
}
}
#endif
