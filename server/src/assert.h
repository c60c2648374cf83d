/*
 * The loader's assertion. It shadows the C library's <assert.h> so that every
 * failed check of the loader, and of the C library, ends in __assert: the
 * report line, "Assertion", the reboot prompt and a board reset.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void __assert(const char *expr, const char *file, unsigned line,
                                        const char *func);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define Q7_ASSERT_FUNC __PRETTY_FUNCTION__
#else
#define Q7_ASSERT_FUNC __func__
#endif

#undef assert
#define assert(e) ((e) ? (void)0 : __assert(#e, __FILE__, __LINE__, Q7_ASSERT_FUNC))
