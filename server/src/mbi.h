/*
 * The module information (MBI) handed to the started system. Defined once,
 * in <ignistart/mbi.h>, which kernels and the roottask include too.
 */
#pragma once

#include <ignistart/mbi.h>
