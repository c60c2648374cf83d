#include <stdio.h>
#include <string.h>

#include "assert.h"
#include "panic.h"
#include "region.h"
#include "support.h"

namespace {

// Rounds up to a multiple of 1 << bits: 0x1001 with 12 bits becomes 0x2000. A value too close to
// 2^64 wraps to 0, which find_free checks for.
uint64_t align_up(uint64_t v, unsigned bits)
{
  uint64_t mask = (uint64_t{ 1 } << bits) - 1;
  return (v + mask) & ~mask;
}

uint64_t align_down(uint64_t v, unsigned bits)
{
  return v & ~((uint64_t{ 1 } << bits) - 1);
}

}

const char *region_type_name(short t)
{
  static const char *const names[] = { "Gap   ", "Kern  ", "Ombra0", "Boot  ",
                                       "Root  ", "Arch  ", "Ram   ", "Info  " };
  // The fallback is as wide as the names, so the printed columns stay aligned.
  if (t < 0 || t >= static_cast<short>(sizeof(names) / sizeof(names[0])))
    return "?     ";
  return names[t];
}

/* Region */

Region::Region(uint64_t begin, uint64_t end, const char *name, Type t, short sub_type)
: _begin(begin), _end(end), _name(name), _t(t), _s(sub_type)
{
  assert(_begin <= _end);
}

Region Region::start_size(uint64_t begin, unsigned long size, const char *name, Type t,
                          short sub_type)
{
  assert(size > 0);
  // The end is the last byte: begin 0x1000 and size 0x1000 give 0x1fff. A size of 0 would put the
  // end before the begin, hence the assertion.
  return Region(begin, begin + size - 1, name, t, sub_type);
}

void Region::begin(uint64_t b)
{
  // The order is checked after each single change, so a caller moving both bounds must keep begin
  // <= end in between as well.
  _begin = b;
  assert(_begin <= _end);
}

void Region::end(uint64_t e)
{
  _end = e;
  assert(_begin <= _end);
}

void Region::print() const
{
  printf("  [%9s, %9s] {%9s}", hex64(_begin).text, hex64(_end).text, hex64(size()).text);
}

void Region::vprint() const
{
  printf("  ");
  print();
  printf(" %s ", region_type_name(_t));
  if (_name)
    {
      if (_name[0] == '.')
        printf("%s", _name + 1);
      else
        print_module_name(_name, "");
    }
  putchar('\n');
}

/* Region_list */

void Region_list::init(Region *store, unsigned entries, const char *name,
                       uint64_t max_combined_size, uint64_t address_limit)
{
  // The list works directly in the caller's array, which must outlive it; entries is a hard
  // capacity.
  _reg = _end = store;
  _max = store + entries;
  _name = name;
  _max_combined_size = max_combined_size;
  _address_limit = address_limit;
  _combined_size = 0;
}

Region *Region_list::find(const Region &o) const
{
  // Returns the first match in list order, which need not be the lowest address. The pointer goes
  // into the array, so a later add or remove can shift another region under it.
  for (Region *r = _reg; r < _end; ++r)
    if (r->overlaps(o))
      return r;
  return nullptr;
}

Region *Region_list::contains(const Region &o) const
{
  // One entry must hold all of o; a range spread over two adjoining entries is not found.
  for (Region *r = _reg; r < _end; ++r)
    if (r->contains(o))
      return r;
  return nullptr;
}

/*
 * The region clipped to a limit: "Dropping" it when `new_end` is null,
 * "Limiting" it to end at *new_end otherwise, with the limit's MiB and name.
 */
void Region_list::report_limit(Region &m, const uint64_t *new_end, uint64_t limit,
                               const char *what) const
{
  printf(new_end ? "  Limiting '%s' region " : "  Dropping '%s' region ", _name);
  m.print();
  if (new_end)
    {
      m.end(*new_end);
      printf(" to ");
      m.print();
    }
  printf(" due to %lld MB %s limit\n", static_cast<long long>(limit >> 20), what);
}

void Region_list::add(const Region &r, bool may_overlap)
{
  Region m = r;

  if (m.invalid())
    {
      printf("  WARNING: trying to add invalid region to %s list.\n", _name);
      return;
    }

  if (m.begin() >= _address_limit)
    return report_limit(m, nullptr, _address_limit, "address");

  if (m.end() >= _address_limit)
    {
      uint64_t end = _address_limit - 1;
      report_limit(m, &end, _address_limit, "address");
    }

  if (_combined_size >= _max_combined_size)
    return report_limit(m, nullptr, _max_combined_size, "size");

  if (_combined_size + m.size() > _max_combined_size)
    {
      uint64_t end = m.begin() + (_max_combined_size - _combined_size) - 1;
      report_limit(m, &end, _max_combined_size, "size");
    }

  add_nolimitcheck(m, may_overlap);
}

void Region_list::overlap_panic(const Region &r, const Region &with, const char *label) const
{
  printf("  New region for list %s:\t", label ? label : _name);
  r.vprint();
  printf("  overlaps with:         \t");
  with.vprint();
  dump();
  panic("region overlap");
}

/*
 * A region whose begin equals its end is one real byte (ends are inclusive),
 * so it is stored like any other: a 1-byte module must stay reserved.
 */
void Region_list::add_nolimitcheck(const Region &r, bool may_overlap)
{
  // Merging neighbours may free a slot; if it does not, the boot stops rather than lose a
  // reservation.
  if (_end >= _max)
    {
      optimize();
      if (_end >= _max)
        panic("Ignistart: %s: Region overflow\n", "add_nolimitcheck");
    }

  Region *pos = _end;
  // A region above the last entry is simply appended. Otherwise it goes before the first entry
  // that ends at or after its begin. In a sorted list without overlaps that entry is the only one
  // to check, since later ones begin higher still.
  if (_reg < _end && !(_end[-1].end() < r.begin()))
    {
      for (Region *e = _reg; e < _end; ++e)
        if (e->end() >= r.begin())
          {
            if (!may_overlap && r.end() >= e->begin())
              overlap_panic(r, *e);
            pos = e;
            break;
          }
    }

  memmove(pos + 1, pos, (_end - pos) * sizeof(Region));
  *pos = r;
  ++_end;
  _combined_size += r.size();
}

bool Region_list::sub(const Region &r)
{
  // The range must lie inside a single entry; otherwise the list stays unchanged and the result is
  // false.
  Region *c = contains(r);
  if (!c)
    return false;

  if (c->begin() == r.begin())
    {
      if (c->end() == r.end())
        remove(c);
      else
        c->begin(r.end() + 1);
    }
  else if (c->end() == r.end())
    c->end(r.begin() - 1);
  else
    {
      // A hole in the middle leaves two pieces: [0x1000, 0x4fff] without [0x2000, 0x2fff] becomes
      // [0x1000, 0x1fff] and [0x3000, 0x4fff]. The lower piece is shortened before add runs, or
      // the upper one would be reported as overlapping it.
      Region upper = *c;
      upper.begin(r.end() + 1);
      c->end(r.begin() - 1);
      add(upper, false);
    }
  return true;
}

Region *Region_list::remove(Region *r)
{
  memmove(r, r + 1, (_end - r - 1) * sizeof(Region));
  --_end;
  // After the shift this slot holds the following entry, or is the end of the list.
  return r;
}

void Region_list::optimize()
{
  Region *c = _reg;
  while (c + 1 < _end)
    {
      Region *n = c + 1;
      bool same_kind = n->_t == c->_t && n->_s == c->_s && n->_name == c->_name;
      // Regions that meet within a page merge: the page after c's last byte
      // is where its neighbour may begin.
      if (same_kind && align_up(c->_end + 1, 12) >= align_down(n->_begin, 12))
        {
          // Entries admitted with may_overlap need not be sorted: keep the union.
          if (n->_begin < c->_begin)
            c->_begin = n->_begin;
          if (n->_end > c->_end)
            c->_end = n->_end;
          // c stays where it is, so the grown region is compared with its next neighbour too. The
          // merge also covers the gap: entries ending at 0x17ff and beginning at 0x2400 both round
          // to 0x2000 and become one.
          remove(n);
        }
      else
        c = n;
    }
}

void Region_list::dump() const
{
  printf("Regions of list '%s'\n", _name);

  // Entries may be out of order, so each round looks for the lowest begin not below mark; the list
  // itself is not rearranged.
  uint64_t mark = 0;
  unsigned printed = 0;
  for (Region *i = _reg; i < _end; ++i, ++printed)
    {
      const Region *next = nullptr;
      for (const Region *r = _reg; r < _end; ++r)
        if (r->begin() >= mark && (!next || r->begin() < next->begin()))
          next = r;

      if (next)
        {
          next->vprint();
          mark = next->begin() + 1;
        }
      else
        _reg[printed].vprint();
    }
}

/* Free-memory search inside one window. */

uint64_t Region_list::find_free(const Region &search, uint64_t size, unsigned align) const
{
  assert(size > 0);
  uint64_t start = search.begin();
  for (;;)
    {
      start = align_up(start, align);
      // Refuses an alignment that wrapped, a block reaching past the window, and a sum that
      // overflowed. 0 stands for no room.
      if (start < search.begin() || start + size - 1 > search.end() || start + size - 1 < start)
        return 0;

      Region *hit = find(Region(start, start + size - 1));
      if (!hit)
        return start;
      if (hit->end() >= search.end())
        return 0;
      // The search resumes just past the obstacle; the check above keeps this sum from overflowing
      // and, as start only grows, the loop ends.
      start = hit->end() + 1;
    }
}

uint64_t Region_list::find_free_rev(const Region &search, uint64_t size, unsigned align) const
{
  assert(size > 0);
  uint64_t end = search.end();
  for (;;)
    {
      if (end < size - 1)
        return 0;
      // end is the last byte the block may use: with end 0x8fff, size 0x1800 and 12 bits, 0x7800
      // rounds down to 0x7000. Rounding down can only move the block away from the upper bound.
      uint64_t start = align_down(end - (size - 1), align);
      if (start < search.begin())
        return 0;

      Region *hit = find(Region(start, start + size - 1));
      if (!hit)
        return start;
      // Nothing lies below address 0, and subtracting 1 would wrap to the top of the address
      // space.
      if (hit->begin() == 0)
        return 0;
      end = hit->begin() - 1;
    }
}
