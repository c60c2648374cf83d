/*
 * Region_list operation sequences, checked step by step against a plain
 * model of the same list: a sorted vector that applies the list's limits,
 * splits, merges and searches by their definitions, not by the list's code.
 * Lists that admit overlapping entries are only checked for safety and for
 * find/contains against a walk over the entries.
 */
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz_runtime.h"
#include "region.h"

namespace {

// Entries compare names by pointer, which works because the generated names all come from this
// table.
const char *const Names[] = { ".a", ".b", ".Module" };

// A closed range: e is the last address, so b == e is one byte.
struct Entry
{
  uint64_t b, e;
  const char *name;
  short t, s;
  bool operator==(const Entry &o) const = default;
};

Entry entry(const Region &r)
{
  return { r.begin(), r.end(), r.name(), r.type(), r.sub_type() };
}

bool overlaps(const Entry &a, uint64_t b, uint64_t e)
{
  return !(a.e < b || e < a.b);
}

// Near the top the sum wraps: up(~0ull, 12) is 0.
uint64_t up(uint64_t v, unsigned bits)
{
  uint64_t m = (uint64_t{ 1 } << bits) - 1;
  return (v + m) & ~m;
}
uint64_t down(uint64_t v, unsigned bits)
{
  return v & ~((uint64_t{ 1 } << bits) - 1);
}

[[noreturn]] void mismatch(const char *what)
{
  std::fprintf(stderr, "Region_list differs from the model: %s\n", what);
  std::abort();
}

struct Model
{
  // Kept sorted by start and free of overlaps; store and the searches rely on it.
  std::vector<Entry> v;
  size_t cap;
  // combined only grows: cuts, removals and merges leave it alone, so max_size bounds what was
  // ever stored.
  uint64_t max_size, limit, combined = 0;
  bool full_panic = false, overlap_panic = false;

  // Merges like neighbours whose pages touch, even across a gap: [.., 0x10ff] and [0x2abc, ..]
  // both round to 0x2000 and become one. After a merge i stays, so the grown entry meets its next
  // neighbour.
  void optimize()
  {
    for (size_t i = 0; i + 1 < v.size();)
      {
        Entry &c = v[i], &n = v[i + 1];
        if (c.t == n.t && c.s == n.s && c.name == n.name && up(c.e + 1, 12) >= down(n.b, 12))
          {
            c.e = std::max(c.e, n.e);
            v.erase(v.begin() + i + 1);
          }
        else
          ++i;
      }
  }

  /// false: the list must have panicked
  bool store(Entry r)
  {
    // Merging is tried only when the list is full. It comes before the overlap check because a
    // merge can swallow a gap that the new range lies in.
    if (v.size() >= cap)
      {
        optimize();
        if (v.size() >= cap)
          return false;
      }
    for (const Entry &x : v)
      if (overlaps(x, r.b, r.e))
        return false;
    auto pos = std::find_if(v.begin(), v.end(), [&](const Entry &x) { return x.b > r.e; });
    v.insert(pos, r);
    combined += r.e - r.b + 1;
    return true;
  }

  // The limit cuts first, then the size budget, so bytes beyond the limit use up no budget. A
  // dropped range still counts as success.
  bool add(Entry r)
  {
    if (r.b == 0 && r.e == 0)
      return true;
    // A limit of 0 drops every range here, so limit - 1 below cannot wrap.
    if (r.b >= limit)
      return true;
    if (r.e >= limit)
      r.e = limit - 1;
    if (combined >= max_size)
      return true;
    // With combined 0x300 and max_size 0x1000, [0x2000, 0x2fff] is cut to 0xd00 bytes and ends at
    // 0x2cff. At least one byte is left, as a spent budget returned above.
    if (combined + (r.e - r.b + 1) > max_size)
      r.e = r.b + (max_size - combined) - 1;
    return store(r);
  }

  /// -1: no entry holds it; 0: the list must have panicked; 1: cut
  int sub(uint64_t b, uint64_t e)
  {
    auto c = std::find_if(v.begin(), v.end(), [&](const Entry &x) { return x.b <= b && e <= x.e; });
    if (c == v.end())
      return -1;
    // Copied before the entry changes, since the insertion in add may move the vector's storage.
    Entry upper = *c;
    upper.b = e + 1;
    if (c->b == b && c->e == e)
      v.erase(c);
    else if (c->b == b)
      c->b = e + 1;
    else if (c->e == e)
      c->e = b - 1;
    else
      {
        // The lower part must shrink first, or the upper would overlap it in store. Cutting
        // [0x2000, 0x2fff] from [0x1000, 0x4fff] adds [0x3000, 0x4fff] back through add, which
        // charges its 0x2000 bytes to combined again and may drop or shorten it.
        c->e = b - 1;
        return add(upper) ? 1 : 0;
      }
    return 1;
  }

  /// [s, s + size) lies inside [sb, se] and touches no entry.
  bool free_block(uint64_t sb, uint64_t se, uint64_t size, uint64_t s) const
  {
    // The middle test catches a block that wraps past the top address.
    if (s < sb || s + size - 1 < s || s + size - 1 > se)
      return false;
    for (const Entry &x : v)
      if (overlaps(x, s, s + size - 1))
        return false;
    return true;
  }

  // The lowest fit starts at the aligned window start or at the first aligned address behind an
  // entry, so no other start needs testing. With [0x1000, 0x17ff] taken, a 0x1000-byte search from
  // 0x1000 at align 12 yields 0x2000.
  uint64_t find_free(uint64_t sb, uint64_t se, uint64_t size, unsigned align) const
  {
    uint64_t best = 0;
    auto fits = [&](uint64_t s) { return free_block(sb, se, size, s); };
    std::vector<uint64_t> cand{ up(sb, align) };
    for (const Entry &x : v)
      if (x.e != ~0ull)
        cand.push_back(up(x.e + 1, align));
    bool found = false;
    for (uint64_t s : cand)
      if (fits(s) && (!found || s < best))
        {
          best = s;
          found = true;
        }
    return best; // 0 for none, as the list reports it
  }

  // Mirror image: the highest fit ends near the window's end or just below an entry, before
  // rounding down. Both guards keep the subtractions from going below 0.
  uint64_t find_free_rev(uint64_t sb, uint64_t se, uint64_t size, unsigned align) const
  {
    uint64_t best = 0;
    auto fits = [&](uint64_t s) { return free_block(sb, se, size, s); };
    std::vector<uint64_t> cand;
    if (se >= size - 1)
      cand.push_back(down(se - (size - 1), align));
    for (const Entry &x : v)
      if (x.b >= size)
        cand.push_back(down(x.b - size, align));
    for (uint64_t s : cand)
      if (fits(s) && s > best)
        best = s;
    return best;
  }
};

// 24-bit values, counted from address 0 or down from the highest address, so both ends of the
// address space get exercised.
uint64_t coordinate(Input &in, bool top)
{
  uint64_t c = uint64_t{ in.take<uint16_t>() } << 8 | in.take<uint8_t>();
  return top ? ~0ull - c : c;
}

struct Op
{
  uint8_t code;
  uint64_t b, e;
  Entry r;
};

Op next_op(Input &in)
{
  Op op;
  op.code = in.take<uint8_t>();
  bool top = op.code & 0x80;
  op.b = coordinate(in, top);
  uint64_t len = in.take<uint16_t>();
  // Clamped so that the end never wraps below the start; a length of 0 gives one byte.
  op.e = op.b + std::min(len << (op.code & 0x40 ? 8 : 0), ~0ull - op.b);
  uint8_t kind = in.take<uint8_t>();
  // Kind 0x25 gives name ".b", type 1 and sub-type 1. The few combinations make mergeable
  // neighbours likely.
  op.r = { op.b, op.e, Names[kind % 3], static_cast<short>((kind >> 2) % 8),
           static_cast<short>((kind >> 5) % 2) };
  return op;
}

Region region(const Entry &e)
{
  return Region(e.b, e.e, e.name, static_cast<Region::Type>(e.t), e.s);
}

void check_same(const Region_list &l, const Model &m)
{
  size_t n = l.end() - l.begin();
  if (n != m.v.size())
    mismatch("entry count");
  for (size_t i = 0; i < n; ++i)
    if (!(entry(l.begin()[i]) == m.v[i]))
      mismatch("entry");
  if (l.combined_size() != m.combined)
    mismatch("combined size");
}

/* The searches agree with a walk over whatever the list holds. */
void check_lookups(const Region_list &l, uint64_t b, uint64_t e)
{
  Region probe(b, e);
  Region *f = nullptr, *c = nullptr;
  for (Region *r = l.begin(); r < l.end(); ++r)
    {
      // Only the first match in list order counts; without one, null is expected.
      if (!f && r->overlaps(probe))
        f = r;
      if (!c && r->contains(probe))
        c = r;
    }
  if (l.find(probe) != f || l.contains(probe) != c)
    mismatch("find or contains");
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
  // Bits 0-3 give the capacity, 0x20 and 0x40 switch on the two limits, and 0x80 allows
  // overlapping entries.
  uint8_t setup = in.take<uint8_t>();
  bool strict = !(setup & 0x80);
  Model m;
  m.cap = 1 + setup % 16;
  m.limit = setup & 0x20 ? uint64_t{ in.take<uint32_t>() } << 4 : Region_list::No_limit;
  m.max_size = setup & 0x40 ? uint64_t{ in.take<uint32_t>() } : Region_list::No_limit;

  static Region store[16];
  Region_list l;
  l.init(store, m.cap, "fuzz", m.max_size, m.limit);

  while (!in.empty())
    {
      Op op = next_op(in);
      bool may_overlap = !strict && (op.code & 0x10);
      bool expect_end = false;
      // Cases 4 and 5 leave this untouched, so a default Loader_end has to mean that nothing
      // ended.
      Loader_end end;
      switch (op.code % 8)
        {
        case 0:
        case 1:
        case 2:
          expect_end = !m.add(op.r);
          end = run_loader([&] { l.add(region(op.r), may_overlap); });
          break;
          case 3: {
            int r = m.sub(op.b, op.e);
            // Only a split that finds no room for its upper part may panic.
            expect_end = r == 0;
            bool got = false;
            end = run_loader([&] { got = l.sub(Region(op.b, op.e)); });
            if (strict && !end.ended && got != (r == 1))
              mismatch("sub result");
            break;
          }
        case 4:
          if (l.begin() < l.end())
            {
              // The index comes from the list's own length. Without strict the model may hold
              // fewer entries, hence no erase there.
              size_t i = op.b % (l.end() - l.begin());
              if (strict)
                m.v.erase(m.v.begin() + i);
              if (l.remove(l.begin() + i) != l.begin() + i)
                mismatch("remove result");
            }
          break;
        case 5:
          m.optimize();
          l.optimize();
          break;
        case 6:
          case 7: {
            uint64_t size = 1 + (op.e - op.b) % 0x100000;
            // As 24 is a multiple of 8, case 6 gets alignments 6, 14 and 22, case 7 gets 7, 15 and
            // 23.
            unsigned align = op.code % 24;
            bool rev = op.code % 8 == 7;
            uint64_t got = 0;
            end = run_loader([&] {
              got = rev ? l.find_free_rev(Region(op.b, op.e), size, align)
                        : l.find_free(Region(op.b, op.e), size, align);
            });
            uint64_t want = rev ? m.find_free_rev(op.b, op.e, size, align)
                                : m.find_free(op.b, op.e, size, align);
            if (strict && got != want)
              {
                std::fprintf(stderr, "search [%llx, %llx] size %llx align %u: %llx, model %llx\n",
                             (unsigned long long)op.b, (unsigned long long)op.e,
                             (unsigned long long)size, align, (unsigned long long)got,
                             (unsigned long long)want);
                for (const Entry &x : m.v)
                  std::fprintf(stderr, "  [%llx, %llx]\n", (unsigned long long)x.b,
                               (unsigned long long)x.e);
                mismatch(rev ? "find_free_rev" : "find_free");
              }
            break;
          }
        }
      // Runs even after a panic, so the list must still be searchable then.
      check_lookups(l, op.b, op.e);
      if (!strict)
        {
          if (end.ended)
            return 0;
          continue;
        }
      if (end.ended != expect_end)
        mismatch(end.ended ? "unexpected panic" : "missing panic");
      // An expected panic ends the run too: the model may already have changed halfway, as in a
      // failed split.
      if (end.ended)
        return 0;
      check_same(l, m);
    }
  return 0;
}
