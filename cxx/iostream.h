/* The loader's two streams. Both end on the console, unbuffered. */
#pragma once

#include <stddef.h>

#include "basic_ostream.h"

namespace Q7 {

extern BasicOStream cout;
extern BasicOStream cerr;

/// Builds the back end and binds cout and cerr to it; later calls do nothing.
void iostream_init();

/// What operator delete prints: the object and, when known, its size.
void report_delete(void *p, size_t size, bool sized);

namespace {
/* Every unit using the streams makes sure they exist before its own
   constructors run. */
struct Iostream_init_caller
{
  Iostream_init_caller() { iostream_init(); }
} const iostream_init_caller;
}

}
