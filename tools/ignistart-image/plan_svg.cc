/*
 * The plan's memory map as SVG. Addresses grow downwards. Every address
 * where something begins or ends is a mark on the axis; the band between two
 * marks is drawn with a height that grows with the logarithm of its size, so
 * a 4 KiB page stays readable beside a gigabyte. Bands drawn far out of
 * scale (over 16 MiB) carry a break mark, and bands without RAM say so.
 * Each column is as wide as its widest label: no number is ever cut.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "plan_facts.h"

namespace {

struct Item
{
  unsigned column;
  Plan_range range;
  std::string label;
  const char *fill;
};

struct Column
{
  const char *title;
  int min_width;
};

enum
{
  Col_ram,
  Col_regions,
  Col_image,
  Col_moved,
  Col_handover,
  Col_entries,
  Col_count
};

const Column Columns[Col_count] = {
  { "RAM banks", 160 },
  { "reserved regions and free RAM", 240 },
  { "image as loaded (before the move)", 240 },
  { "modules after the move", 240 },
  { "handed to the kernel", 200 },
  { "entry points", 160 },
};

const int Axis_width = 96, Top = 78, Band_min = 18, Band_max = 60;
const uint64_t Break_above = 16ull << 20;

std::string hex(uint64_t v)
{
  char b[24];
  std::snprintf(b, sizeof(b), "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

std::string size_text(uint64_t n)
{
  const char *units[] = { "bytes", "KiB", "MiB", "GiB" };
  double v = static_cast<double>(n);
  unsigned u = 0;
  while (v >= 1024 && u < 3)
    v /= 1024, ++u;
  char b[32];
  if (u == 0)
    std::snprintf(b, sizeof(b), "%llu bytes", static_cast<unsigned long long>(n));
  else
    std::snprintf(b, sizeof(b), v == std::floor(v) ? "%.0f %s" : "%.1f %s", v, units[u]);
  return b;
}

std::string range_text(const Plan_range &r)
{
  return "[" + hex(r.begin) + ", " + hex(r.end) + "] " + size_text(r.size());
}

std::string xml(const std::string &s)
{
  std::string out;
  for (char c : s)
    switch (c)
      {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
      }
  return out;
}

/*
 * The width of a text at font-size 10 in the renderer's sans-serif, from the
 * advance widths of its characters, rounded up so that a label never runs
 * out of its box.
 */
int text_width(const std::string &s)
{
  double w = 0;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f') || c == 'x')
      w += 6.4;
    else if (std::strchr(" ,.:;!|'", c))
      w += 3.2;
    else if (std::strchr("ijlftr[]()", c))
      w += 4.0;
    else if (std::isupper(static_cast<unsigned char>(c)) || c == 'm' || c == 'w')
      w += 7.8;
    else
      w += 6.4;
  return static_cast<int>(std::ceil(w));
}

/* Names can be long paths; the numbers behind them are never cut. */
std::string short_name(const std::string &s)
{
  const size_t Max_name = 40;
  return s.size() <= Max_name ? s : s.substr(0, Max_name - 1) + "~";
}

/*
 * The regions the loader reserves for itself only (its image, stack and
 * module table: type Boot): the KIP gets no descriptor for them, so the
 * kernel takes them as free RAM.
 */
bool given_back(const std::string &type)
{
  return type == "Boot";
}

const char *region_fill(const std::string &type)
{
  static const std::map<std::string, const char *> fills = {
    { "Kern", "#f4a582" }, { "Ombra0", "#fddbc7" }, { "Root", "#d1e5f0" },
    { "Boot", "#c7e9c0" }, { "Arch", "#bababa" },   { "Info", "#e0d0f0" },
  };
  auto f = fills.find(type);
  return f == fills.end() ? "#ffffff" : f->second;
}

std::string first_word(const std::string &s)
{
  return s.substr(0, s.find(' '));
}

std::vector<Item> items_of(const Plan_facts &p)
{
  std::vector<Item> items;
  for (const Plan_range &r : p.ram)
    items.push_back({ Col_ram, r, "RAM", "#ffffe0" });
  for (const Plan_facts::Region &r : p.regions)
    items.push_back({ Col_regions, r.range,
                      short_name(r.name.empty() ? r.type : r.name) + " (" + r.type
                        + (given_back(r.type) ? ", free for the kernel)" : ")"),
                      region_fill(r.type) });
  for (const Plan_range &r : p.free_ram())
    items.push_back({ Col_regions, r, "free", "#c7e9c0" });
  if (p.image)
    {
      const Image_summary &img = *p.image;
      if (img.end_of_binary > img.load)
        items.push_back({ Col_image, { img.load, img.end_of_binary - 1 }, "loader", "#92c5de" });
      for (const Image_summary::Module &m : img.modules)
        if (m.size)
          items.push_back({ Col_image,
                            { m.addr, m.addr + m.size - 1 },
                            short_name(m.name) + " (" + m.role + ")",
                            "#fddbc7" });
    }
  for (const Plan_facts::Module &m : p.modules)
    items.push_back(
      { Col_moved, m.range, short_name(first_word(m.cmdline)) + " (" + m.role + ")", "#fee090" });
  if (p.kip)
    items.push_back({ Col_handover, *p.kip, "KIP", "#f46d43" });
  if (p.kopts)
    items.push_back({ Col_handover, *p.kopts, "kernel options", "#fdae61" });
  if (p.mbi)
    items.push_back({ Col_handover, *p.mbi, "MBI", "#abd9e9" });
  for (const Plan_facts::Entry &e : p.entries)
    items.push_back({ Col_entries, { e.addr, e.addr }, e.who + " entry", "#d73027" });
  return items;
}

/* The axis: every mark and the y position of each. */
struct Axis
{
  std::vector<uint64_t> marks; ///< ascending; a band lies between two neighbours
  std::vector<int> y;

  explicit Axis(const std::vector<Item> &items)
  {
    std::set<uint64_t> m;
    for (const Item &i : items)
      {
        m.insert(i.range.begin);
        if (i.column != Col_entries) // a point, not a band
          m.insert(i.range.end + 1);
      }
    marks.assign(m.begin(), m.end());
    int at = Top;
    for (size_t i = 0; i < marks.size(); ++i)
      {
        y.push_back(at);
        if (i + 1 < marks.size())
          at += band_height(marks[i + 1] - marks[i]);
      }
  }

  static int band_height(uint64_t size)
  {
    double h = Band_min + 3.0 * std::log2(static_cast<double>(size) / 4096 + 1);
    return std::min(Band_max, static_cast<int>(h));
  }

  int at(uint64_t addr) const
  {
    return y[std::lower_bound(marks.begin(), marks.end(), addr) - marks.begin()];
  }
  int bottom() const { return y.empty() ? Top : y.back(); }
};

std::string item_text(const Item &i)
{
  return i.label + "  " + (i.column == Col_entries ? hex(i.range.begin) : range_text(i.range));
}

/* Each column as wide as its widest text, so that no label is cut. */
struct Layout
{
  int width[Col_count];

  explicit Layout(const std::vector<Item> &items)
  {
    for (unsigned c = 0; c < Col_count; ++c)
      width[c] = std::max(Columns[c].min_width, text_width(Columns[c].title) * 11 / 10 + 8);
    for (const Item &i : items)
      width[i.column] = std::max(width[i.column], text_width(item_text(i)) + text_pad(i.column));
  }

  static int text_pad(unsigned column) { return column == Col_entries ? 20 : 10; }

  int x(unsigned c) const
  {
    int at = Axis_width;
    for (unsigned i = 0; i < c; ++i)
      at += width[i] + 10;
    return at;
  }
};

bool in_ram(const Plan_facts &p, uint64_t begin, uint64_t end)
{
  for (const Plan_range &r : p.ram)
    if (r.begin <= begin && end <= r.end)
      return true;
  return false;
}

void draw_item(std::ostream &out, const Layout &layout, const Axis &axis, const Item &i)
{
  int x = layout.x(i.column), w = layout.width[i.column];
  int y0 = axis.at(i.range.begin), y1 = axis.at(i.range.end + 1);
  std::string text = xml(item_text(i));
  if (i.column == Col_entries) // a point: an arrow at its address
    {
      out << "<path d=\"M" << x << " " << y0 - 5 << " l10 5 l-10 5 z\" fill=\"" << i.fill
          << "\"/>\n<text x=\"" << x + 14 << "\" y=\"" << y0 + 4 << "\">" << text << "</text>\n";
      return;
    }
  out << "<rect x=\"" << x << "\" y=\"" << y0 << "\" width=\"" << w << "\" height=\"" << y1 - y0
      << "\" fill=\"" << i.fill << "\" stroke=\"#404040\"/>\n"
      << "<text x=\"" << x + 4 << "\" y=\"" << y0 + 12 << "\">" << text << "</text>\n";
}

void draw_axis(std::ostream &out, const Plan_facts &p, const Layout &layout, const Axis &axis,
               int width)
{
  for (size_t i = 0; i < axis.marks.size(); ++i)
    {
      int y = axis.y[i];
      out << "<line x1=\"" << Axis_width - 6 << "\" y1=\"" << y << "\" x2=\"" << width << "\" y2=\""
          << y << "\" stroke=\"#e0e0e0\"/>\n<text x=\"" << Axis_width - 8 << "\" y=\"" << y + 4
          << "\" text-anchor=\"end\">" << hex(axis.marks[i]) << "</text>\n";
      if (i + 1 == axis.marks.size())
        break;
      uint64_t begin = axis.marks[i], end = axis.marks[i + 1] - 1;
      int mid = (y + axis.y[i + 1]) / 2;
      if (!in_ram(p, begin, end))
        out << "<text x=\"" << layout.x(Col_ram) + 4 << "\" y=\"" << mid + 4
            << "\" fill=\"#808080\">no RAM</text>\n";
      if (end - begin + 1 > Break_above) // out of scale: the axis is broken here
        out << "<path d=\"M" << Axis_width - 14 << " " << mid + 3
            << " l6 -6 l6 6 l6 -6\""
               " fill=\"none\" stroke=\"#202020\" stroke-width=\"2\"/>\n";
    }
}

}

void write_plan_svg(const Plan_facts &p, std::ostream &out)
{
  std::vector<Item> items = items_of(p);
  Axis axis(items);
  Layout layout(items);
  int width = layout.x(Col_count) + 10, height = axis.bottom() + 40;
  std::string title = "Memory map of the " + p.board + " entered in "
                      + (p.entry_mode == "hyp" ? "HYP" : "supervisor") + " mode";
  std::string outcome = p.status == 0 ? "the kernel is entered" : "stopped: " + p.stop;

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"sans-serif\""
      << " font-size=\"10\">\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      << "<text x=\"10\" y=\"20\" font-size=\"15\" font-weight=\"bold\">" << xml(title)
      << "</text>\n<text x=\"10\" y=\"38\" font-size=\"12\" fill=\""
      << (p.status == 0 ? "#1a7f37" : "#c00000") << "\">" << xml(outcome) << "</text>\n";
  for (unsigned c = 0; c < Col_count; ++c)
    out << "<text x=\"" << layout.x(c) << "\" y=\"" << Top - 8 << "\" font-weight=\"bold\">"
        << xml(Columns[c].title) << "</text>\n";
  draw_axis(out, p, layout, axis, width);
  // A region inside another (the parking code inside the loader) is drawn over it.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item &a, const Item &b) { return a.range.size() > b.range.size(); });
  for (const Item &i : items)
    draw_item(out, layout, axis, i);
  if (p.status != 0)
    out << "<text x=\"10\" y=\"" << height - 10 << "\" font-size=\"12\" fill=\"#c00000\">"
        << "The boot stops here: " << xml(p.stop) << "</text>\n";
  out << "</svg>\n";
}
