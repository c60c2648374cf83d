/*
 * Modules the platform produces at start, without a record in the image
 * (a device tree, for example). Each reports its own range; the module
 * information lists them behind the image's modules.
 */
#pragma once

#include "mbi.h"

class Internal_module_base
{
public:
  explicit Internal_module_base(const char *cmdline) : _cmdline(cmdline) {}

  /// Store the module's mod_start and mod_end into `m`.
  virtual void set_region(q7util_q7mod_mod *m) const = 0;

  Internal_module_base *next() const { return _next; }
  void next(Internal_module_base *n) { _next = n; }

  /// The room the command line takes in the MBI string area.
  unsigned long cmdline_size() const;

  /// Fill `m`, copying the command line to `cmdline_dst`.
  void set(q7util_q7mod_mod *m, char *cmdline_dst) const;

protected:
  ~Internal_module_base() = default;

private:
  Internal_module_base *_next = nullptr;
  const char *_cmdline;
};

class Internal_module_list
{
public:
  void push_front(Internal_module_base *m)
  {
    m->next(root);
    root = m;
    ++cnt;
  }

  Internal_module_base *root = nullptr;
  unsigned cnt = 0; ///< the length of the chain from root
};
