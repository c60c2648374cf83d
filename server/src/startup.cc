#include "panic.h"
#include "startup.h"

void startup(const char *)
{
  panic("startup: not built yet");
}
