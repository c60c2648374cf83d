/*
 * Physical memory ranges and the fixed-capacity lists that account for them.
 *
 * Ends are inclusive, addresses 64-bit even on the 32-bit target. A region's
 * name is a static string whose pointer identity carries meaning: module
 * regions share one pointer, and lists merge only regions with the same one.
 */
#pragma once

#include <stdint.h>

class Region
{
public:
  enum Type : short
  {
    No_mem = 0, ///< search windows and address probes
    Kernel,     ///< kernel segments
    Ombra0,     ///< ombra0 segments
    Boot,       ///< the loader's image, the module table, packed modules
    Root,       ///< roottask segments and ranges handed to the roottask
    Arch,       ///< platform-reserved ranges
    Ram,        ///< RAM banks
    Info,       ///< information ranges
  };

  enum Subtype_info : short
  {
    Info_acpi_rsdp = 0,
    Arch_acpi = 3,
    Arch_nvs = 4,
    Boot_temporary = 5,
    Rights_rwx = 7, ///< access rights the range is handed on with: read, write, execute
  };

  constexpr Region() = default;

  Region(uint64_t begin, uint64_t end, const char *name = nullptr, Type t = No_mem,
         short sub_type = 0);

  /// The one-byte region at `addr`, for asking which region holds an address.
  explicit Region(uint64_t addr) : _begin(addr), _end(addr) {}

  explicit Region(const void *ptr)
  : Region(static_cast<uint64_t>(reinterpret_cast<unsigned long>(ptr)))
  {}

  static Region start_size(uint64_t begin, unsigned long size, const char *name = nullptr,
                           Type t = No_mem, short sub_type = 0);

  static Region start_size(const void *begin, unsigned long size, const char *name = nullptr,
                           Type t = No_mem, short sub_type = 0)
  {
    return start_size(static_cast<uint64_t>(reinterpret_cast<unsigned long>(begin)), size, name, t,
                      sub_type);
  }

  uint64_t begin() const { return _begin; }
  uint64_t end() const { return _end; }
  uint64_t size() const { return _end - _begin + 1; }
  const char *name() const { return _name; }
  Type type() const { return static_cast<Type>(_t); }
  short sub_type() const { return _s; }

  void begin(uint64_t b);
  void end(uint64_t e);
  void name(const char *n) { _name = n; }
  void type(Type t) { _t = t; }
  void sub_type(short s) { _s = s; }

  /// True when this region ends before `o` begins.
  bool operator<(const Region &o) const { return _end < o._begin; }
  bool overlaps(const Region &o) const { return !(*this < o) && !(o < *this); }
  bool contains(const Region &o) const { return o._begin >= _begin && o._end <= _end; }
  bool invalid() const { return _begin == 0 && _end == 0; }

  /// "  [begin, end] {size}", no newline.
  void print() const;
  /// One console line: range, kind and name.
  void vprint() const;

private:
  friend class Region_list;

  uint64_t _begin = 0;
  uint64_t _end = 0;
  const char *_name = nullptr;
  short _t = No_mem;
  short _s = 0;
};

/// A region type as the region dump prints it, blank-padded to six characters.
const char *region_type_name(short t);

class Region_list
{
public:
  static constexpr uint64_t No_limit = ~0ULL;

  void init(Region *store, unsigned entries, const char *name,
            uint64_t max_combined_size = No_limit, uint64_t address_limit = No_limit);

  Region *begin() const { return _reg; }
  Region *end() const { return _end; }
  const char *name() const { return _name; }
  uint64_t combined_size() const { return _combined_size; }
  uint64_t max_combined_size() const { return _max_combined_size; }
  uint64_t address_limit() const { return _address_limit; }

  /// First entry that shares a byte with `o`, or null.
  Region *find(const Region &o) const;
  /// First entry that holds `o` entirely, or null.
  Region *contains(const Region &o) const;

  /// Store `r` after clipping it to the list's address and size limits.
  void add(const Region &r, bool may_overlap = false);
  /// Store `r` in address order, without looking at the limits.
  void add_nolimitcheck(const Region &r, bool may_overlap = false);
  /// Cut `r` out of the one entry that contains it; false if none does.
  bool sub(const Region &r);
  /// Drop the entry `r`; returns the same position, now the next entry.
  Region *remove(Region *r);
  /// Merge neighbours with the same type, sub-type and name pointer.
  void optimize();
  /// Print the list, in address order.
  void dump() const;

  /*
   * Stop the boot over a new region `r` that overlaps the entry `with`: both
   * regions, then the list, under the heading `label` (the list's name when
   * null).
   */
  [[noreturn]] void overlap_panic(const Region &r, const Region &with,
                                  const char *label = nullptr) const;

  /// Lowest block start of `size` bytes aligned to 2^align inside `search`
  /// that touches no entry, or 0.
  uint64_t find_free(const Region &search, uint64_t size, unsigned align) const;
  /// Highest such block start, or 0.
  uint64_t find_free_rev(const Region &search, uint64_t size, unsigned align) const;

private:
  void report_limit(Region &m, const uint64_t *new_end, uint64_t limit, const char *what) const;

  Region *_end = nullptr;
  Region *_max = nullptr;
  Region *_reg = nullptr;
  const char *_name = nullptr;
  uint64_t _max_combined_size = No_limit;
  uint64_t _address_limit = No_limit;
  uint64_t _combined_size = 0;
};

/// The RAM banks and the reserved ranges: the boot's two lists.
extern Region_list ram;
extern Region_list regions;
