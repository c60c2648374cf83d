/* Fatal error reporting of the loader: print, reboot prompt, board reset. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn, format(printf, 1, 2))) void panic(const char *fmt, ...);

#ifdef __cplusplus
}
#endif
