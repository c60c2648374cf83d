/*
 * The console: the UART the platform installed, and the ends of the
 * program. The C library reaches it through write() and getchar() of the
 * board's run-time support, which forward here.
 */
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace Q7 {
class Uart;
}

/// Installs (null: removes) the console UART.
void set_stdio_uart(Q7::Uart *uart);
/// The console UART; null without one, and from the moment a transmit
/// wait of it timed out (the kernel options then say F_noserial).
Q7::Uart *uart();

/// Console output for descriptor 1 and 2: every '\n' goes out as CR LF.
/// Without a UART the output is dropped and reported as written.
ssize_t console_write(int fd, void const *buf, size_t count);

/// Waits for one key; -1 at once without a UART.
int console_getchar();

/// The reboot prompt: waits for a key, then resets the board.
[[noreturn]] void reboot_prompt();

/// Resets the board at once, without the prompt (board only).
[[noreturn]] void reboot();
