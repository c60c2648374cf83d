/*
 * ignistart-plan: the loader's placement code run on the host for one image
 * and one board, built from the loader's own sources in its 32-bit model.
 * ignistart-image runs it for "ignistart-image plan"; see its README.
 *
 *   ignistart-plan IMAGE.bin --board NAME [--ram SIZE@START ...] [--entry svc|hyp]
 *                  [--dtb FILE --dtb-addr ADDR] [--facts FILE]
 *
 * The board's RAM is mapped at its physical addresses in this process, the
 * image is put at the firmware's load address, and the boot driver runs as
 * on the board until it would enter the kernel or stop. Exit status: 0 the
 * kernel would be entered, 3 the board would stop, 4 the loader would touch
 * what is not RAM, 5 the board would not start the image at all, 1 bad
 * input, 2 usage. With --facts the plan's facts go to FILE as records
 * (facts.h) when the board would enter the kernel or stop.
 */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "boards.h"
#include "facts.h"
#include "image_attrs.h"
#include "mod_info.h"
#include "page_zero.h"
#include "plan_platform.h"
#include "platform.h"
#include "startup.h"
#include "support.h"

/* The loader's entry point is the board's load address (the link wraps it). */
asm(".globl __wrap__start\n"
    ".set __wrap__start, 0x01000000\n");

extern "C" {
[[noreturn]] void __real_exit(int);
[[noreturn]] void __real__exit(int);
}

namespace {

/*
 * Simulated RAM ends below the loader's RAM address limit: this program is
 * linked above it (see CMakeLists.txt), so the range is free for the board.
 * Page 0 cannot be mapped: page_zero.h stands in for it.
 */
const unsigned long Sim_low = 0x1000;
const unsigned long Sim_high = 0xbd000000;

const char Tool[] = "ignistart-image";

enum
{
  Exit_will_not_start = 5
};

[[noreturn]] void usage()
{
  fprintf(stderr,
          "usage: %s plan IMAGE.bin --board NAME [--ram SIZE@START ...]"
          " [--entry svc|hyp] [--dtb FILE --dtb-addr ADDR]\nboards:",
          Tool);
  for (unsigned i = 0; i < plan_board_count; ++i)
    fprintf(stderr, " %s", plan_boards[i].name);
  fprintf(stderr, "\nTry '%s plan --help' for more information.\n", Tool);
  __real_exit(2);
}

/* Status 2 is a bad command line: the usage follows the reason. */
[[noreturn]] void fail(const std::string &what, int status = 1)
{
  fflush(stdout);
  fprintf(stderr, "%s: plan: %s\n", Tool, what.c_str());
  if (status == 2)
    usage();
  __real_exit(status);
}

std::string hex(unsigned long v)
{
  char b[16];
  snprintf(b, sizeof(b), "0x%lx", v);
  return b;
}

struct Args
{
  const char *image = nullptr;
  const Plan_board *board = nullptr;
  std::vector<Ram_bank> ram;
  bool entry_given = false;
  Entry_mode entry = Entry_mode::Svc;
  const char *dtb = nullptr;  ///< a device tree the firmware passes in r2
  unsigned long dtb_addr = 0; ///< where it lies; 0 without --dtb-addr
};

/* SIZE@START as the loader's "-mem=" reads it: C numbers, K, M or G. */
Ram_bank parse_ram(const char *s)
{
  unsigned long size, start;
  char *ep;
  if (parse_memvalue(s, &size, &ep) || size == 0 || *ep != '@' || !isdigit(ep[1])
      || parse_memvalue(ep + 1, &start, &ep) || *ep)
    fail(std::string("--ram ") + s + ": expected SIZE@START, for example 512M@0", 2);
  if (start + (size - 1) < start)
    fail(std::string("--ram ") + s + ": the bank would end above 4 GiB", 2);
  return { static_cast<uint32_t>(start), static_cast<uint32_t>(size) };
}

unsigned long parse_dtb_addr(const char *s)
{
  char *ep;
  errno = 0;
  unsigned long long v = strtoull(s, &ep, 0);
  if (!isdigit(static_cast<unsigned char>(*s)) || *ep || errno || v == 0 || v > 0xffffffffULL)
    fail(std::string("--dtb-addr ") + s + ": expected a non-zero 32-bit address, for example 0x100",
         2);
  return static_cast<unsigned long>(v);
}

Args parse_args(int argc, char **argv)
{
  Args a;
  for (int i = 1; i < argc; ++i)
    {
      std::string opt = argv[i];
      bool has_value = i + 1 < argc;
      if (opt == "--board" && has_value)
        {
          a.board = find_plan_board(argv[++i]);
          if (!a.board)
            {
              fprintf(stderr, "%s: plan: unknown board '%s'\n", Tool, argv[i]);
              usage();
            }
        }
      else if (opt == "--facts" && has_value)
        facts_file(argv[++i]);
      else if (opt == "--ram" && has_value)
        a.ram.push_back(parse_ram(argv[++i]));
      else if (opt == "--entry" && has_value)
        {
          std::string m = argv[++i];
          if (m != "svc" && m != "hyp")
            fail("--entry takes svc or hyp", 2);
          a.entry_given = true;
          a.entry = m == "hyp" ? Entry_mode::Hyp : Entry_mode::Svc;
        }
      else if (opt == "--dtb" && has_value)
        a.dtb = argv[++i];
      else if (opt == "--dtb-addr" && has_value)
        a.dtb_addr = parse_dtb_addr(argv[++i]);
      else if (opt[0] != '-' && !a.image)
        a.image = argv[i];
      else
        fail("unexpected argument '" + opt + "'", 2);
    }
  if (!a.image || !a.board)
    fail("an image and --board are needed", 2);
  if (!a.dtb != !a.dtb_addr)
    fail("--dtb FILE and --dtb-addr ADDR go together", 2);
  if (a.ram.size() > Plan_platform::Max_ram_banks)
    fail("at most " + std::to_string(int(Plan_platform::Max_ram_banks)) + " --ram banks", 2);
  if (!a.entry_given)
    a.entry = a.board->entry;
  return a;
}

/* The image file, open; its size checked. */
struct Image_file
{
  int fd;
  unsigned long size;
};

Image_file open_image(const char *path)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    fail(std::string(path) + ": cannot read the image: " + strerror(errno));
  if (!S_ISREG(st.st_mode))
    fail(std::string(path) + ": cannot read the image: not a regular file");
  if (st.st_size == 0)
    fail(std::string(path) + ": the image is empty");
  if (static_cast<unsigned long long>(st.st_size) > Sim_high - Image_load_addr)
    fail(std::string(path) + ": the image does not fit below " + hex(Sim_high));
  return { fd, static_cast<unsigned long>(st.st_size) };
}

[[noreturn]] void will_not_start(const Plan_board &board, const std::string &why)
{
  fail("the " + std::string(board.name) + " will not start this image: " + why,
       Exit_will_not_start);
}

/* The firmware loads the image into the RAM it reports, in one piece. */
void check_image_fits(const Plan_board &board, const Image_file &img)
{
  std::string why = image_size_refusal(board, img.size);
  if (!why.empty())
    will_not_start(board, why);
}

/* Maps [begin, end) of the board's address space, clipped to what the host can give. */
void map_sim(unsigned long begin, unsigned long end)
{
  if (begin < Sim_low)
    begin = Sim_low;
  if (end > Sim_high || end < begin)
    end = Sim_high;
  if (begin >= end)
    return;
  void *want = reinterpret_cast<void *>(begin);
  void *p = mmap(want, end - begin, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (p != want)
    fail("the host cannot simulate the board's memory at " + hex(begin));
}

void map_board_ram(const Args &a)
{
  if (!a.ram.empty())
    {
      for (const Ram_bank &b : a.ram)
        map_sim(b.base, b.base + b.size);
      return;
    }
  Region banks[8];
  unsigned n = board_ram_banks(*a.board, banks, 8);
  for (unsigned i = 0; i < n; ++i)
    if (banks[i].begin() < Sim_high)
      map_sim(static_cast<unsigned long>(banks[i].begin()),
              banks[i].end() >= Sim_high ? Sim_high
                                         : static_cast<unsigned long>(banks[i].end()) + 1);
}

/*
 * The image where the firmware puts it, whether or not the RAM map covers
 * it: pages no bank mapped (msync fails on them) are mapped here. It is
 * read straight into place: the board's memory holds the only copy.
 */
void place_image(const char *path, const Image_file &img)
{
  unsigned long begin = Image_load_addr;
  unsigned long end = begin + img.size;
  for (unsigned long page = begin; page < end; page += 0x1000)
    if (msync(reinterpret_cast<void *>(page), 0x1000, MS_ASYNC) != 0)
      map_sim(page, page + 0x1000);
  char *at = reinterpret_cast<char *>(begin);
  for (unsigned long have = 0; have < img.size;)
    {
      ssize_t n = pread(img.fd, at + have, img.size - have, have);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        fail(std::string(path) + ": cannot read the image"
             + (n < 0 ? std::string(": ") + strerror(errno) : std::string(": it shrank")));
      have += n;
    }
  close(img.fd);
}

/* The device tree's bytes, read before the board's memory is set up. */
std::vector<unsigned char> read_dtb(const Args &a, const Image_file &img)
{
  std::vector<unsigned char> tree;
  if (!a.dtb)
    return tree;
  FILE *f = fopen(a.dtb, "rb");
  if (!f)
    fail(std::string(a.dtb) + ": cannot read the device tree: " + strerror(errno));
  unsigned char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
    tree.insert(tree.end(), buf, buf + n);
  bool bad = ferror(f);
  fclose(f);
  if (bad || tree.empty())
    fail(std::string(a.dtb)
         + (bad ? ": cannot read the device tree" : ": the device tree is empty"));
  unsigned long long last = a.dtb_addr + (tree.size() - 1ULL);
  if (last >= Sim_high)
    fail("--dtb-addr " + hex(a.dtb_addr) + ": the device tree does not fit below " + hex(Sim_high),
         2);
  if (a.dtb_addr < Image_load_addr + img.size && Image_load_addr <= last)
    fail("--dtb-addr " + hex(a.dtb_addr) + ": the device tree would overlap the image at "
           + hex(Image_load_addr),
         2);
  return tree;
}

/*
 * The tree where the firmware put it. Page 0 is the fault handler's stand-in
 * page (catch_faults() must have run); pages no bank mapped are mapped here.
 */
void place_dtb(unsigned long at, const std::vector<unsigned char> &tree)
{
  unsigned long end = at + tree.size();
  for (unsigned long page = at & ~0xfffUL; page < end; page += 0x1000)
    if (page >= Sim_low && msync(reinterpret_cast<void *>(page), 0x1000, MS_ASYNC) != 0)
      map_sim(page, page + 0x1000);
  volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(at);
  for (size_t i = 0; i < tree.size(); ++i)
    p[i] = tree[i];
}

/* The loader reads its own image description record; here it is the host's copy. */
void take_image_info(const Image_file &img)
{
  const void *image = reinterpret_cast<const void *>(Image_load_addr);
  const void *at = memmem(image, img.size, IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC));
  unsigned long off = at ? static_cast<const char *>(at) - static_cast<const char *>(image) : 0;
  if (!at || img.size - off < sizeof(Image_info))
    fail("no image description record (image_info): not an ignistart image");
  memcpy(&image_info, at, sizeof(Image_info));
}

/* The value of an attribute of the image's attribute block, if it has it. */
std::string image_attribute(const Image_file &img, const char *key)
{
  const unsigned char *image = reinterpret_cast<const unsigned char *>(Image_load_addr);
  unsigned long long p = image_info.attrs;
  size_t magic = strlen(MOD_ATTRS_MAGIC);
  if (p > img.size || img.size - p < magic || memcmp(image + p, MOD_ATTRS_MAGIC, magic) != 0)
    return "";
  for (p += magic; p + 3 <= img.size && image[p] == Mod_attr_tag;)
    {
      unsigned kl = image[p + 1], vl = image[p + 2];
      if (p + 3 + kl + vl > img.size)
        break;
      const char *k = reinterpret_cast<const char *>(image + p + 3);
      if (kl == strlen(key) && memcmp(k, key, kl) == 0)
        return std::string(k + kl, vl);
      p += 3 + kl + vl;
    }
  return "";
}

/* A loader built for a newer architecture than the board's CPU prints nothing there. The
   loader names its variant in its image header; an older one only in the attribute. */
void check_loader_variant(const Plan_board &board, const Image_file &img)
{
  std::string arch = image_attribute(img, IMAGE_ATTR_CPU_ARCH);
  const uint8_t *image = reinterpret_cast<const uint8_t *>(Image_load_addr);
  if (uint32_t named = image_loader_variant(image, img.size))
    arch = named < Cpu_arch_count ? Cpu_arch_names[named] : "";
  std::string why = loader_variant_refusal(board, arch);
  if (!why.empty())
    will_not_start(board, why);
}

void on_fault(int, siginfo_t *si, void *context)
{
  unsigned long addr = reinterpret_cast<unsigned long>(si->si_addr);
  if (page_zero_fault(si, context, &addr))
    return;
  char why[96], msg[160];
  snprintf(why, sizeof(why), "the loader would access %#lx, which is not RAM of the board", addr);
  int n = snprintf(msg, sizeof(msg), "%s: plan: %s\n", Tool, why);
  fflush(stdout);
  facts_write(4, why);
  if (write(STDERR_FILENO, msg, n) < 0)
    {}
  __real__exit(4);
}

void catch_faults()
{
  if (!page_zero_init())
    fprintf(stderr,
            "%s: plan: note: this host cannot stand in for page 0 of the board's"
            " RAM; an access there is reported as not RAM\n",
            Tool);
  struct sigaction sa = {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

/* "-wait" asks for a key: the plan presses one. */
void one_key_on_stdin()
{
  int fds[2];
  if (pipe(fds) != 0 || write(fds[1], "\r", 1) != 1)
    fail("cannot set up the console input");
  close(fds[1]);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
}

/* The board as the plan runs it, telling the facts what the kernel is handed. */
class Watched_platform final : public Plan_platform
{
public:
  using Plan_platform::Plan_platform;

  void setup_kernel_config(q7_kernel_info_t *kip) override
  {
    facts_kip(kip);
    Plan_platform::setup_kernel_config(kip);
  }

  void setup_kernel_options(Q7_kernel_options::Options *opts) override
  {
    facts_kernel_options(opts);
    Plan_platform::setup_kernel_options(opts);
  }

  [[noreturn]] void boot_kernel(unsigned long entry) override
  {
    facts_kernel_entry(entry);
    Plan_platform::boot_kernel(entry);
  }
};

}

void finish_plan(int status)
{
  fflush(stdout);
  facts_write(status);
  if (status)
    fprintf(stderr, "%s: plan: the board would stop here and show the reboot prompt\n", Tool);
  __real_exit(status);
}

/* The loader's ends (panic, assertions, fatal exits) are the board stopping. */
extern "C" {
[[noreturn]] void __wrap_exit(int)
{
  finish_plan(3);
}
[[noreturn]] void __wrap__exit(int)
{
  finish_plan(3);
}
}

int main(int argc, char **argv)
{
  std::set_new_handler([] { fail("out of memory"); });
  facts_watch_console();
  Args a = parse_args(argc, argv);
  facts_board(a.board->name, a.entry == Entry_mode::Hyp ? "hyp" : "svc");
  Image_file img = open_image(a.image);
  check_image_fits(*a.board, img);

  map_board_ram(a);
  // The RAM list held the banks of a stack array; until the loader sets it up it is empty.
  ram.init(nullptr, 0, "RAM");
  place_image(a.image, img);
  take_image_info(img);
  check_loader_variant(*a.board, img);
  std::vector<unsigned char> tree = read_dtb(a, img);
  catch_faults();
  if (!tree.empty())
    place_dtb(a.dtb_addr, tree);
  one_key_on_stdin();

  unsigned long end_slot = static_cast<unsigned long>(image_info.bin_addr_end_bin);
  static Watched_platform board(*a.board, a.ram.data(), static_cast<unsigned>(a.ram.size()),
                                static_cast<unsigned long>(image_info.end_of_binary),
                                end_slot ? end_slot + Parking_code_behind_end_slot : 0);
  board.device_tree_at(a.dtb_addr);
  plan_cpu.use(*a.board, a.entry);
  Platform_base::platform = &board;
  board.init();

  init_modules_infos();
  startup(mod_info_mbi_cmdline(mod_header));
  finish_plan(3);
}
