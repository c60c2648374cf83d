/* Small helpers shared by the boot driver, the ELF loader and the region lists. */
#pragma once

/*
 * Print a module name: the first word of `name` (up to NUL or space), at most
 * its last 56 characters; `alt_name` when `name` is null.
 */
void print_module_name(const char *name, const char *alt_name);
