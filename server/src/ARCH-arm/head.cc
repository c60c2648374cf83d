/*
 * The first C++ code: entered from crt0 on the boot CPU, on the one stack,
 * with the FPU usable and the image at its link address.
 */
#include <string.h>

#include "arch/arm/hyp.h"
#include "head.h"
#include "mod_info.h"
#include "platform.h"
#include "startup.h"
#include "support.h"

extern "C" {
extern char _bss_start[], _bss_end[];
extern char crt0_stack_low[], crt0_stack_high[];
extern Ctor_fn const __preinit_array_start[], __preinit_array_end[];
extern Ctor_fn const __CTORS_BEGIN[], __CTORS_END[];
extern Ctor_fn const __init_array_start[], __init_array_end[];
extern char __tls_base[];
void _set_tls(void *tls); // the C library's thread pointer set-up
}

Boot_args boot_args;

void clear_bss()
{
  memset(_bss_start, 0, crt0_stack_low - _bss_start);
  memset(crt0_stack_high, 0, _bss_end - crt0_stack_high);
}

void call_ctors(Ctor_fn const *start, Ctor_fn const *end)
{
  for (Ctor_fn const *c = start; c < end; ++c)
    if (*c)
      (*c)();
}

void ctor_init()
{
  call_ctors(__preinit_array_start, __preinit_array_end);
  call_ctors(__CTORS_BEGIN, __CTORS_END);
  call_ctors(__init_array_start, __init_array_end);
}

extern "C" void __main(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
  // The loader works on physical addresses; whatever ran before may not.
  // In HYP mode that is HSCTLR's MMU; SCTLR's counts once in supervisor mode.
  Arm::update_own_sctlr(Arm::Sctlr_mmu, 0);

  clear_bss();
  install_exception_vectors();
  _set_tls(__tls_base); // errno lives there
  boot_args.r[0] = r0;
  boot_args.r[1] = r1;
  boot_args.r[2] = r2;
  boot_args.r[3] = r3;

  ctor_init();
  Platform_base::iterate_platforms(); // from here on the console works

  init_modules_infos();
  const char *cmdline = mod_info_mbi_cmdline(mod_header);
  if (const char *crashtest = check_arg(cmdline, "-crashtest"))
    provoke_crash(crashtest);
  startup(cmdline);

  for (;;)
    ;
}
