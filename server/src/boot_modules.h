/*
 * Where the modules come from: the module source interface, and its one
 * implementation, the modules packed into the loader's own image.
 */
#pragma once

#include "mod_info.h"
#include "region.h"

struct q7util_q7mod_info;
class Internal_module_list;

class Boot_modules
{
public:
  /// A module's payload: [start, end), and its name.
  struct Module
  {
    const char *start;
    const char *end;
    const char *cmdline; ///< the module's name (not its command line)

    unsigned long size() const { return end - start; }
  };

  enum
  {
    Num_base_modules = 3
  };

  /// The name every module region carries; compared by pointer identity.
  static const char *const Mod_reg;

  virtual ~Boot_modules() = default;
  virtual void reserve() = 0;
  virtual Module module(unsigned index, bool uncompress = true) const = 0;
  virtual unsigned num_modules() const = 0;
  virtual q7util_q7mod_info *construct_mbi(unsigned long mod_addr,
                                           const Internal_module_list &mods) = 0;
  virtual void move_module(unsigned index, void *dest) = 0;
  virtual int base_mod_idx(Mod_info_flags mod_info_mod_type) = 0;

  /// Pack all modules, in address order, into one free block at or above modaddr.
  void move_modules(unsigned long modaddr);

protected:
  void _move_module(unsigned i, void *dest, const void *src, unsigned long size);
  void merge_mod_regions();
  Region mod_region(unsigned index, unsigned long start, unsigned long size,
                    Region::Type type = Region::Boot);
  static bool is_base_module(const Mod_info *mod);
};

class Boot_modules_image_mode : public Boot_modules
{
public:
  void reserve() override;
  Module module(unsigned index, bool uncompress = true) const override;
  unsigned num_modules() const override;
  q7util_q7mod_info *construct_mbi(unsigned long mod_addr,
                                   const Internal_module_list &mods) override;
  void move_module(unsigned index, void *dest) override;
  int base_mod_idx(Mod_info_flags mod_info_mod_type) override;
};

/*
 * The module sorter: module indices in ascending order of the modules'
 * present addresses, filled by move_modules(). A fixed array; more modules
 * than it holds end the boot.
 */
enum
{
  Max_mods = 256
};
extern unsigned short mod_sorter[Max_mods];
extern unsigned short *mod_sorter_end;

/// Orders module indices by the start address the module source reports now.
struct Mbi_mod_cmp
{
  explicit Mbi_mod_cmp(Boot_modules *m) : m(m) {}
  bool operator()(unsigned short a, unsigned short b) const { return addr(a) < addr(b); }

  unsigned long addr(unsigned short i) const
  {
    return reinterpret_cast<unsigned long>(m->module(i, false).start);
  }

  Boot_modules *m;
};

/// Insert `v` behind every entry that does not start above it.
void mod_insert_sorted(unsigned short v, const Mbi_mod_cmp &cmp);
