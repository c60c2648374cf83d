/*
 * Page 0 of the board's RAM. A host process cannot map its first page, but
 * the boards have RAM there (the firmware's spin page), and a loader given
 * "-mem=" banks may fill or use it. An access to page 0 faults; the fault
 * handler lets the one instruction run again with its data segment based on
 * a page of our own and single-steps it, so that page 0 behaves as RAM.
 */
#pragma once

#include <signal.h>

/// Prepares the stand-in page; false where the host cannot do it.
bool page_zero_init();

/// Handles a fault that is an access to page 0: true if the access will be
/// made to the stand-in page, false for a fault of any other kind. Sets
/// `*addr` to the page-0 address when an access cannot be redirected.
bool page_zero_fault(siginfo_t *si, void *context, unsigned long *addr);
