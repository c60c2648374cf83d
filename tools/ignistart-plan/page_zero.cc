#include "page_zero.h"

#if defined(__i386__)

#include <asm/ldt.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

enum : unsigned long
{
  Page = 0x1000
};
enum : int
{
  Trap_page_fault = 14
};
enum : unsigned
{
  Eflags_trap = 0x100
};

/* Entry 0 of the local descriptor table, user privilege: base the stand-in
   page, limit its last byte. */
const unsigned short Page_zero_selector = (0 << 3) | 4 | 3;

unsigned short flat_ds, flat_es, flat_ss;

/*
 * The segment registers to base on the stand-in page, tried in turn for one
 * instruction: which of its operands is the page-0 one is not known (a
 * string move reads through DS and writes through ES; an access through
 * EBP or ESP goes through SS).
 */
const int Attempts[][2] = {
  { REG_DS, REG_ES },
  { REG_ES, -1 },
  { REG_DS, -1 },
  { REG_SS, -1 },
};
const int Attempt_count = sizeof(Attempts) / sizeof(Attempts[0]);

struct Pending
{
  int attempt = -1;       ///< index into Attempts, -1 when none
  unsigned long eip = 0;  ///< the instruction being redirected
  unsigned long addr = 0; ///< its page-0 address
} pending;

void flat(greg_t *g)
{
  g[REG_DS] = flat_ds;
  g[REG_ES] = flat_es;
  g[REG_SS] = flat_ss;
}

void on_step(int, siginfo_t *, void *context)
{
  greg_t *g = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  flat(g);
  g[REG_EFL] &= ~Eflags_trap;
  pending.attempt = -1;
}

}

bool page_zero_init()
{
  void *page = mmap(nullptr, Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED)
    return false;
  user_desc d;
  memset(&d, 0, sizeof(d));
  d.entry_number = 0;
  d.base_addr = reinterpret_cast<unsigned long>(page);
  d.limit = Page - 1;
  d.seg_32bit = 1;
  d.useable = 1;
  if (syscall(SYS_modify_ldt, 1, &d, sizeof(d)) != 0)
    return false;
  asm volatile("mov %%ds, %0" : "=r"(flat_ds));
  asm volatile("mov %%es, %0" : "=r"(flat_es));
  asm volatile("mov %%ss, %0" : "=r"(flat_ss));

  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_step;
  sa.sa_flags = SA_SIGINFO;
  return sigaction(SIGTRAP, &sa, nullptr) == 0;
}

bool page_zero_fault(siginfo_t *si, void *context, unsigned long *addr)
{
  greg_t *g = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  unsigned long eip = g[REG_EIP];
  unsigned long fault = reinterpret_cast<unsigned long>(si->si_addr);

  if (pending.attempt >= 0 && eip == pending.eip)
    ++pending.attempt; // the last choice of segments did not fit the instruction
  else if (g[REG_TRAPNO] == Trap_page_fault && fault < Page)
    pending = { 0, eip, fault };
  else
    return false;

  if (pending.attempt >= Attempt_count)
    {
      // An access that also reaches past page 0, or past the board's RAM.
      bool elsewhere = g[REG_TRAPNO] == Trap_page_fault && fault >= Page;
      *addr = elsewhere ? fault : pending.addr;
      pending.attempt = -1;
      flat(g);
      return false;
    }
  flat(g);
  for (int reg : Attempts[pending.attempt])
    if (reg >= 0)
      g[reg] = Page_zero_selector;
  g[REG_EFL] |= Eflags_trap;
  return true;
}

#else

bool page_zero_init()
{
  return false;
}

bool page_zero_fault(siginfo_t *, void *, unsigned long *)
{
  return false;
}

#endif
