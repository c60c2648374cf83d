#include "koptions-def.h"

/* The console UART as the platform set it up, for the kernel options record. */
Q7_kernel_options::Uart kuart;
uint32_t kuart_flags;
