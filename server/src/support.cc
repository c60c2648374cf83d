#include <stdio.h>

#include "support.h"

void print_module_name(const char *name, const char *alt_name)
{
  if (!name)
    {
      printf("%s", alt_name);
      return;
    }

  // A word ends at NUL or space: both have no bits outside 0x20.
  const char *end = name;
  while (*end & 0xdf)
    ++end;

  enum { Max_shown = 56 };
  int len = end - name;
  if (len > Max_shown)
    len = Max_shown;
  printf("%.*s", len, end - len);
}
