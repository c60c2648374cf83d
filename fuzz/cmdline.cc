/*
 * The command lines: the loader's options (word search, "-maxmem=",
 * "-mem=" into the RAM list, "-modaddr", "-presetmem="), the kernel's options into the options record,
 * and the "-utest_opts=" value into the placeholders among arbitrary KIP
 * feature strings. Buffers are exactly as large as the loader may use, so
 * the sanitizer sees every byte read or written past them.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_platform.h"
#include "fuzz_runtime.h"
#include "init_kip.h"
#include "kip.h"
#include "koptions.h"
#include "region.h"
#include "startup.h"
#include "support.h"

namespace {

const char *const Loader_options[] = { "-noserial", "-wait",       "-maxmem=",    "-mem=",
                                       "-modaddr",  "-presetmem=", "-utest_opts=" };

enum : size_t
{
  Kip_page = 0x1000
};

void loader_options(const char *cmdline)
{
  for (const char *opt : Loader_options)
    if (const char *s = check_arg(cmdline, opt))
      if (s < cmdline || s + std::strlen(opt) > cmdline + std::strlen(cmdline))
        std::abort();
  get_memory_max_size(cmdline);

  // "-modaddr": a page boundary, or the loader's own stop for ~0.
  unsigned long modaddr = 0;
  run_loader([&] { modaddr = module_target_address(cmdline, 0x01100000); });
  if (modaddr & 0xfff)
    std::abort();
  Preset preset = preset_option(cmdline);
  if (!preset.enabled && preset.value != 0)
    std::abort();

  static Region store[32];
  ram.init(store, 32, "RAM", Region_list::No_limit, 0xBD000000);
  Fake_platform board;
  Use_platform use(&board);
  run_loader([&] { setup_memory_map(cmdline); });
  for (const Region *r = ram.begin(); r < ram.end(); ++r)
    if (r->begin() > r->end() || r->end() >= 0xBD000000)
      std::abort();
}

void kernel_options(const char *cmdline)
{
  auto *lko = static_cast<Q7_kernel_options::Options *>(
    std::malloc(sizeof(Q7_kernel_options::Options)));
  std::memset(lko, 0, sizeof(*lko));
  run_loader([&] { kcmdline_parse(cmdline, lko); });
  if (lko->kmon_cmd[sizeof(lko->kmon_cmd) - 1] != 0)
    std::abort();
  std::free(lko);
}

/* The KIP page: the header, then from offset_version_strings * 16 on the
   kernel's version text and the feature strings, as the input has them. */
void utest_placeholders(const char *cmdline, uint8_t offset, const uint8_t *strings, size_t len)
{
  unsigned char *page = static_cast<unsigned char *>(std::malloc(Kip_page));
  std::memset(page, 0, Kip_page);
  auto *kip = reinterpret_cast<q7_kernel_info_t *>(page);
  size_t at = offset < sizeof(*kip) / 16 ? sizeof(*kip) : offset * 16u;
  kip->offset_version_strings = static_cast<uint8_t>(at / 16);
  std::memcpy(page + at, strings, std::min(len, Kip_page - at));
  std::vector<unsigned char> before(page, page + Kip_page);

  run_loader([&] { search_and_setup_utest_feature(kip, cmdline); });

  // Only the values of placeholders may change, never a string's length.
  for (size_t i = 0; i < Kip_page; ++i)
    if ((before[i] == 0) != (page[i] == 0))
      std::abort();
  std::free(page);
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_runtime::quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  Input in(data, size);
  uint8_t offset = in.take<uint8_t>();
  const char *text = reinterpret_cast<const char *>(in.rest());
  size_t n = strnlen(text, in.left());
  char *cmdline = static_cast<char *>(std::malloc(n + 1));
  std::memcpy(cmdline, text, n);
  cmdline[n] = 0;
  size_t rest = in.left() - std::min(in.left(), n + 1);
  const uint8_t *strings = in.rest() + (in.left() - rest);

  loader_options(cmdline);
  kernel_options(cmdline);
  utest_placeholders(cmdline, offset, strings, rest);
  std::free(cmdline);
  return 0;
}
