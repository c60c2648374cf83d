/* The "-verify" option: every module's payload against its table digest. */
#pragma once

/*
 * Checks each module of the module table, in table order, before anything
 * is moved: one line per module; a payload whose MD5 differs from the digest
 * the image tool recorded stops the boot with a panic naming the module.
 */
void verify_modules();
