/*
 * "run": the image on QEMU's model of the board, entered as the board's
 * firmware enters it: CPU 0 at 0x01000000, the other CPUs held back. The
 * console UART is this terminal (stdin and stdout pass straight through),
 * and -no-reboot turns the board's reset into QEMU's exit.
 */
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board_table.h"
#include "boards.h"
#include "cli.h"
#include "console_relay.h"
#include "elf_file.h"
#include "error.h"
#include "files.h"
#include "image_attrs.h"
#include "image_reader.h"
#include "run.h"
#include "send.h"
#include "serial_boot.h"
#include "signal_end.h"
#include "suggest.h"

namespace fs = std::filesystem;

namespace {

enum
{
  Exit_stopped = 3, ///< as a plan's stopped boot
  Exit_will_not_start = 5,
  Exit_timed_out = 124
};

enum class Console
{
  Pl011,
  Mini_uart ///< QEMU's second serial port
};

/* How QEMU models each board (tools/boards.tsv) and where its console is. */
struct Run_board
{
  const char *name;
  const char *machine; ///< QEMU's model of the board's SoC
  const char *qemu;
  unsigned cpus;
  Console console;
  Entry_mode entry;     ///< the mode the firmware enters the image in
  bool emulated;        ///< QEMU models this very board, not only its SoC
  unsigned long periph; ///< the SoC's peripheral base

  /// The CPUs start in AArch64: the entry shim drops to AArch32.
  bool aarch64() const { return std::strcmp(qemu, "qemu-system-aarch64") == 0; }
  bool mini_uart() const { return console == Console::Mini_uart; }
};

/* The SoC's peripherals, told by its CPU: BCM2835, BCM2711, or BCM2836/7. */
constexpr unsigned long periph_base(std::string_view cpu)
{
  return cpu == "ARM1176" ? 0x20000000 : cpu == "Cortex_A72" ? 0xfe000000 : 0x3f000000;
}

#define RUN_BOARD(name, machine, qemu, cpu, cpus, ram, console, entry, revision, run) \
  { name, machine, qemu, cpus, Console::console, Entry_mode::entry, run, periph_base(#cpu) },

const Run_board Run_boards[] = { IGNISTART_BOARDS(RUN_BOARD) };

const unsigned long Link_addr = 0x01000000;
/* The CPUs that do not enter wait here, away from every image, in "wfi; b .-4":
   QEMU halts them (a "b ." would keep a host core busy for each). */
const unsigned long Spin_addr = 0x4000;
const unsigned long Spin_code[] = { 0xe320f003, 0xeafffffd };
/* The shim reads its entry address and whether every CPU enters from these words. */
const unsigned long Shim_param_entry = 0x3ff0;
const unsigned long Shim_param_all_cpus = 0x3ff4;
const unsigned long Shim_param_secondary = 0x3ff8; ///< where CPUs 1-3 enter 32-bit code
/*
 * The firmware stand-in (bench/shim/firmware.S): its code at Firmware_addr
 * (reset, CPU 0 in HYP, CPUs 1-3 in HYP), the parameter words it reads.
 */
const unsigned long Firmware_addr = 0x90000;
const unsigned long Firmware_boot_cpu = 4;
const unsigned long Firmware_secondary = 8;
const unsigned long Firmware_param_image = 0x3fe0;
const unsigned long Firmware_param_dtb = 0x3fe4;
const unsigned long Firmware_param_pins = 0x3fe8;
const unsigned long Firmware_param_periph = 0x3fec;
const unsigned long Pins_pl011 = 1, Pins_mini_uart = 2;

const unsigned Default_gdb_port = 1234;

struct Run_args
{
  std::string image;
  const Run_board *board = nullptr;
  std::optional<std::string> entry;
  std::optional<unsigned> gdb_port;
  std::string symbols;
  unsigned timeout = 0;     ///< seconds, 0: none
  std::string send;         ///< an image for the base image's loader to take over the console
  unsigned fast = 921600;   ///< the rate --send asks the loader for; 0: the console's
  bool fast_pinned = false; ///< --fast given: no rate ladder
  bool delta = true, compress = true; ///< --no-delta, --no-compress
  bool base = true;                   ///< --no-base: the booted image is no dictionary
};

[[noreturn]] void usage_error(const std::string &why)
{
  ::usage_error("run", why);
}

const Run_board *find_run_board(const std::string &name)
{
  for (const Run_board &b : Run_boards)
    if (name == b.name)
      return &b;
  return nullptr;
}

/* A board of the table that QEMU does not model: the one that models its SoC is named. */
[[noreturn]] void not_emulated(const Run_board &b)
{
  usage_error(std::string("the ") + b.name + " is not emulated (QEMU models only its SoC, as the "
              + b.machine + "): boot the image with --board " + b.machine
              + ", and 'ignistart-image plan IMAGE.bin --board " + b.name
              + "' tells what this board prints");
}

/*
 * QEMU's debugger port shows the CPUs of the 64-bit boards as AArch64 CPUs
 * only: while they run the image in AArch32, it reports the registers they
 * had in AArch64 (the shim's last pc), so a debugger never steps over a
 * breakpoint it hits and the kernel never runs. The raspi2b's Cortex-A7
 * runs the same image and shows its AArch32 registers.
 */
[[noreturn]] void refuse_gdb(const Run_board &b)
{
  usage_error(std::string("--gdb: QEMU's debugger cannot follow the ") + b.name
              + "'s CPUs in AArch32 (it shows them as AArch64 CPUs with stale registers);"
                " debug the image on the raspi2b (--board raspi2b --gdb), whose Cortex-A7"
                " runs it too");
}

/* A decimal number in [1, max], or nothing. */
std::optional<unsigned> positive(const std::string &s, unsigned max)
{
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  unsigned long v = std::stoul(s);
  if (v == 0 || v > max)
    return std::nullopt;
  return static_cast<unsigned>(v);
}

Run_args parse_run_args(int argc, char **argv)
{
  Run_args a;
  for (int i = 2; i < argc; ++i)
    {
      std::string opt = argv[i];
      bool has_value = i + 1 < argc;
      if (opt == "--board" && has_value)
        {
          a.board = find_run_board(argv[++i]);
          if (!a.board)
            usage_error(unknown_board(argv[i], true));
          if (!a.board->emulated)
            not_emulated(*a.board);
        }
      else if (opt == "--entry" && has_value)
        {
          a.entry = argv[++i];
          if (*a.entry != "svc" && *a.entry != "hyp")
            usage_error("--entry takes svc or hyp");
        }
      else if (opt == "--gdb")
        a.gdb_port = Default_gdb_port;
      else if (opt.rfind("--gdb=", 0) == 0)
        {
          a.gdb_port = positive(opt.substr(6), 65535);
          if (!a.gdb_port)
            usage_error("--gdb=PORT takes a TCP port from 1 to 65535");
        }
      else if (opt == "--send" && has_value)
        a.send = argv[++i];
      else if (opt == "--fast" && has_value)
        {
          unsigned code;
          std::string v = argv[++i];
          if (v != "0"
              && !(v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos
                   && line_speed(std::stoul(v), &code)))
            usage_error("unsupported baud rate '" + v + "' for --fast; rates: " + line_speeds());
          a.fast = static_cast<unsigned>(std::stoul(v));
          a.fast_pinned = true;
        }
      else if (opt == "--no-delta")
        a.delta = false;
      else if (opt == "--no-compress")
        a.compress = false;
      else if (opt == "--no-base")
        a.base = false;
      else if (opt == "--symbols" && has_value)
        a.symbols = argv[++i];
      else if (opt == "--timeout" && has_value)
        {
          std::optional<unsigned> t = positive(argv[++i], 1000000);
          if (!t)
            usage_error("--timeout takes a whole number of seconds above 0");
          a.timeout = *t;
        }
      else if (opt == "--board" || opt == "--entry" || opt == "--send" || opt == "--symbols"
               || opt == "--timeout" || opt == "--fast")
        usage_error(opt + " needs a value");
      else if (!opt.empty() && opt[0] == '-')
        usage_error("unknown option '" + opt + "'");
      else if (a.image.empty())
        a.image = opt;
      else
        usage_error("unexpected argument '" + opt + "'");
    }
  if (a.image.empty() || !a.board)
    usage_error(a.image.empty() ? "an image is needed" : "--board is needed");
  if (a.entry && a.board->cpus == 1 && *a.entry != "svc")
    usage_error(std::string("the ") + a.board->name
                + " enters the image in supervisor mode only (--entry svc)");
  if (a.gdb_port && a.board->aarch64())
    refuse_gdb(*a.board);
  if (!a.symbols.empty() && !a.gdb_port)
    usage_error("--symbols FILE names the debugger's symbols: it goes with --gdb");
  return a;
}

/* The debugger's symbols come from an ARM ELF file that is there now, not when gdb looks. */
void check_symbols_file(const std::string &path)
{
  Input_file file(path, "run --symbols");
  check_arm_elf(file.read_at(0, Elf_head_size), file.size(), path);
}

fs::path tool_dir()
{
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    fail("run", "cannot find this program's directory");
  return self.parent_path();
}

/* A file the build puts beside the tool and the package into lib/ignistart/. */
std::optional<fs::path> tool_file(const std::string &name)
{
  fs::path dir = tool_dir();
  for (fs::path p : { dir / name, dir / ".." / "lib" / "ignistart" / name })
    if (fs::is_regular_file(p))
      return p.lexically_normal();
  return std::nullopt;
}

std::optional<std::string> find_on_path(const std::string &program)
{
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();)
    {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos)
        end = dirs.size();
      std::string dir = end > at ? dirs.substr(at, end - at) : ".";
      std::string candidate = dir + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
        return candidate;
      at = end + 1;
    }
  return std::nullopt;
}

/*
 * What "verify" checks, and what "plan" checks without running the loader:
 * the firmware must fit the image into the board's RAM, and the board's CPU
 * must run its loader, or the board stays silent (QEMU, kinder, may run
 * either). Not an image is a misuse (2), an image this board cannot start 5.
 */
void check_image(const Run_args &a)
{
  if (!image_summary(a.image))
    usage_error(a.image
                + ": no ignistart image (pack one with \"ignistart-image pack\"); run"
                  " boots only packed images");
  std::ostringstream ok, problems;
  if (verify_image(a.image, ok, problems) != 0)
    {
      std::cerr << problems.str() << "ignistart-image: run: " << a.image
                << ": the image does not pass \"verify\": run does not boot it\n";
      std::exit(Exit_usage);
    }
  const Plan_board *board = find_plan_board(a.board->name);
  std::optional<std::string> arch = image_loader_variant(a.image);
  std::string why = image_size_refusal(*board, fs::file_size(a.image));
  if (why.empty() && arch)
    why = loader_variant_refusal(*board, *arch);
  if (!why.empty())
    {
      std::cerr << "ignistart-image: run: the " << a.board->name
                << " will not start this image: " << why << "\n";
      std::exit(Exit_will_not_start);
    }
}

/* QEMU's option syntax doubles a comma inside a value. */
std::string option_value(const std::string &s)
{
  std::string out;
  for (char c : s)
    out += c == ',' ? std::string(",,") : std::string(1, c);
  return out;
}

std::string hex(unsigned long v)
{
  char b[16];
  std::snprintf(b, sizeof(b), "0x%lx", v);
  return b;
}

void add_device(std::vector<std::string> &cmd, const std::string &loader)
{
  cmd.push_back("-device");
  cmd.push_back("loader," + loader);
}

/* A word of memory set before the board starts. */
void add_word(std::vector<std::string> &cmd, unsigned long addr, unsigned long value)
{
  add_device(cmd, "addr=" + hex(addr) + ",data=" + hex(value) + ",data-len=4");
}

/* A file the build puts beside the tool, or the run fails saying which. */
std::string needed_file(const Run_board &b, const std::string &name, const std::string &what)
{
  std::optional<fs::path> p = tool_file(name);
  if (!p)
    fail("run", "the " + std::string(b.name) + " needs " + what + " " + name
                  + " beside this program or in ../lib/ignistart/");
  return p->string();
}

std::string entry_mode(const Run_args &a)
{
  return a.entry.value_or(a.board->entry == Entry_mode::Hyp ? "hyp" : "svc");
}

/*
 * As the firmware of the multi-core boards enters a 32-bit image: the
 * stand-in takes every CPU to HYP mode, parks CPUs 1-3 in its page-0 stub,
 * each polling its mailbox 3, routes the console pins and enters the image
 * on CPU 0. The 64-bit boards reach it through the AArch64 shim.
 */
void add_firmware_standin(std::vector<std::string> &cmd, const Run_board &b,
                          const std::string &image)
{
  const std::string firmware = needed_file(b, "bench-fw-firmware.bin", "the firmware stand-in");
  const std::string stub = needed_file(b, "bench-fw-stub.bin", "the firmware stand-in's stub");
  if (b.aarch64())
    {
      cmd.insert(cmd.end(),
                 { "-kernel", needed_file(b, "bench-shim-hyp.elf", "the AArch64 entry shim") });
      add_word(cmd, Shim_param_entry, Firmware_addr + Firmware_boot_cpu);
      add_word(cmd, Shim_param_secondary, Firmware_addr + Firmware_secondary);
    }
  add_device(cmd,
             "file=" + option_value(firmware) + ",addr=" + hex(Firmware_addr) + ",force-raw=on");
  add_device(cmd, "file=" + option_value(stub) + ",addr=0,force-raw=on");
  add_device(cmd, "file=" + image + ",addr=" + hex(Link_addr) + ",force-raw=on");
  add_word(cmd, Firmware_param_image, Link_addr);
  add_word(cmd, Firmware_param_dtb, 0);
  add_word(cmd, Firmware_param_pins, b.mini_uart() ? Pins_mini_uart : Pins_pl011);
  add_word(cmd, Firmware_param_periph, b.periph);
  if (!b.aarch64())
    for (unsigned cpu = 0; cpu < b.cpus; ++cpu)
      add_device(cmd, "addr=" + hex(Firmware_addr) + ",cpu-num=" + std::to_string(cpu));
}

std::vector<std::string> qemu_command(const Run_args &a, const std::string &qemu)
{
  const Run_board &b = *a.board;
  std::vector<std::string> cmd = { qemu,   "-M",         b.machine,  "-display",
                                   "none", "-no-reboot", "-monitor", "none" };
  if (b.mini_uart())
    cmd.insert(cmd.end(), { "-serial", "null" });
  cmd.insert(cmd.end(), { "-serial", "stdio" });

  std::string image = option_value(a.image);
  if (b.cpus == 1) // QEMU's own load of a raw image: it moves itself to its link address
    cmd.insert(cmd.end(), { "-kernel", a.image });
  else if (entry_mode(a) == "hyp")
    add_firmware_standin(cmd, b, image);
  else if (b.aarch64()) // SVC: the shim enters CPU 0, the others stay in its wfe loop
    {
      cmd.insert(cmd.end(),
                 { "-kernel", needed_file(b, "bench-shim-svc.elf", "the AArch64 entry shim") });
      add_device(cmd, "file=" + image + ",addr=" + hex(Link_addr) + ",force-raw=on");
      add_word(cmd, Shim_param_entry, Link_addr);
      add_word(cmd, Shim_param_all_cpus, 0);
    }
  else // SVC: the other CPUs stay in a "b ." for good
    {
      add_device(cmd, "file=" + image + ",addr=" + hex(Link_addr) + ",force-raw=on");
      for (unsigned i = 0; i < 2; ++i)
        add_word(cmd, Spin_addr + 4 * i, Spin_code[i]);
      for (unsigned cpu = 0; cpu < b.cpus; ++cpu)
        add_device(cmd,
                   "addr=" + hex(cpu ? Spin_addr : Link_addr) + ",cpu-num=" + std::to_string(cpu));
    }
  if (a.gdb_port)
    cmd.insert(cmd.end(), { "-S", "-gdb", "tcp:127.0.0.1:" + std::to_string(*a.gdb_port) });
  return cmd;
}

/* The file whose symbols the debugger wants: the user's, else the loader's. */
std::string symbols_file(const Run_args &a, const std::optional<std::string> &arch)
{
  if (!a.symbols.empty())
    return a.symbols;
  bool armv6 = arch ? arch->rfind("ARMv6", 0) == 0 : a.board->cpus == 1;
  std::optional<fs::path> elf = tool_file(armv6 ? "ignistart-armv6.elf" : "ignistart.elf");
  return elf ? elf->string() : "";
}

std::string shell_quoted(const std::string &s)
{
  if (!s.empty()
      && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "0123456789_-./=:+,")
           == std::string::npos)
    return s;
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void print_gdb_line(const Run_args &a, const std::optional<std::string> &arch)
{
  std::string symbols = symbols_file(a, arch);
  std::cerr << "ignistart-image: run: the " << a.board->name << " waits for a debugger on port "
            << *a.gdb_port << " of 127.0.0.1; attach with\n  gdb-multiarch -ex "
            << shell_quoted("target remote 127.0.0.1:" + std::to_string(*a.gdb_port));
  if (!symbols.empty())
    std::cerr << " " << shell_quoted(symbols);
  std::cerr << "\n";
  if (symbols.empty())
    std::cerr << "ignistart-image: run: no loader ELF file found for the symbols;"
                 " give one with --symbols FILE\n";
}

/* The port must be free on 127.0.0.1 before the tool says to attach there. */
void check_gdb_port_free(unsigned port)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    fail("run", std::string("cannot make a socket: ") + std::strerror(errno));
  int on = 1; // as QEMU binds: a closed connection's TIME_WAIT does not count
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  int err = errno;
  close(fd);
  if (r != 0)
    fail("run", "the debugger's port " + std::to_string(port) + " on 127.0.0.1 is not free ("
                  + std::strerror(err) + "); pick another with --gdb=PORT");
}

/* QEMU's stdin and stdout are `console_fd`: its console serial. */
pid_t start(const std::vector<std::string> &cmd, int console_fd)
{
  std::vector<char *> argv;
  for (const std::string &s : cmd)
    argv.push_back(const_cast<char *>(s.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  pid_t pid = fork();
  if (pid < 0)
    fail("run", "cannot start " + cmd[0] + ": " + std::strerror(errno));
  if (pid == 0)
    {
      for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
        signal(sig, SIG_DFL);
      if (dup2(console_fd, 0) < 0 || dup2(console_fd, 1) < 0)
        _exit(127);
      execv(argv[0], argv.data());
      std::fprintf(stderr, "ignistart-image: run: cannot run %s: %s\n", argv[0],
                   std::strerror(errno));
      _exit(127);
    }
  stop_on_signal(pid);
  return pid;
}

/* Waits for the child; 0 seconds waits for ever. Nothing when the time ran out. */
std::optional<int> wait_for(pid_t pid, unsigned seconds)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;)
    {
      int status;
      pid_t r = waitpid(pid, &status, seconds ? WNOHANG : 0);
      if (r == pid)
        {
          stop_on_signal(0);
          return status;
        }
      if (r < 0 && errno != EINTR)
        fail("run", "lost the emulator");
      if (!seconds)
        continue;
      if (std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

/* QEMU restores the terminal on SIGTERM; SIGKILL only if it does not end. */
void stop(pid_t pid)
{
  kill(pid, SIGTERM);
  if (!wait_for(pid, 3))
    {
      kill(pid, SIGKILL);
      wait_for(pid, 0);
    }
}

int timed_out(const Run_args &a, pid_t pid)
{
  stop(pid);
  std::cerr << "ignistart-image: run: the board did not reset within " << a.timeout
            << " s; stopped the emulator\n";
  return Exit_timed_out;
}

/*
 * The loader's reboot prompt on the console: the loader stopped, and the
 * reset that follows the key is no kernel's. With stdin not a terminal no
 * one is there to press a key: the tool answers the reboot prompt and the
 * wait of "-wait" itself.
 */
class Stop_watch
{
public:
  explicit Stop_watch(int console_fd) : _fd(console_fd), _answer(!isatty(STDIN_FILENO)) {}

  void see(std::string_view text)
  {
    _tail += text;
    for (bool reboot : { false, true })
      {
        size_t at = _tail.find(reboot ? Reboot_prompt : Wait_prompt);
        if (at == std::string::npos)
          continue;
        _stopped = _stopped || reboot;
        _tail.erase(0, at + 1);
        if (_answer && write(_fd, "\r", 1) != 1)
          return; // the board is gone already
      }
    if (_tail.size() > Longest)
      _tail.erase(0, _tail.size() - Longest);
  }

  bool stopped() const { return _stopped; }

private:
  static constexpr std::string_view Reboot_prompt = "\033[1mKey press reboots...\033[m";
  static constexpr std::string_view Wait_prompt = "is waiting for key input to continue...";
  static constexpr size_t Longest = std::max(Reboot_prompt.size(), Wait_prompt.size());
  int _fd;
  bool _answer;
  bool _stopped = false;
  std::string _tail; ///< what may still begin a prompt
};

/*
 * QEMU's end as this program's exit status: 0 only for the kernel's reset,
 * 3 for the loader's stop; a failing QEMU is 1, so that its own status can
 * never pass for one of the board's ends.
 */
int exit_status(int status, const std::string &qemu, const Stop_watch &watch)
{
  if (WIFSIGNALED(status))
    {
      std::cerr << "ignistart-image: run: the emulator ended with signal " << WTERMSIG(status)
                << "\n";
      return 128 + WTERMSIG(status);
    }
  int code = WEXITSTATUS(status);
  if (code && code != 127)
    std::cerr << "ignistart-image: run: " << qemu << " failed with exit status " << code << "\n";
  if (code)
    return 1;
  if (watch.stopped())
    {
      std::cerr << "ignistart-image: run: the loader stopped (its reboot prompt, then the"
                   " board's reset)\n";
      return Exit_stopped;
    }
  return 0;
}

/// How many times longer than a board's line the serial boot waits for an emulated loader.
const unsigned Emulator_patience = 10;

/* The image of --send to the loader when it asks; the console goes to stdout meanwhile.
   Send_timed_out when the deadline passes first. */
bool send_when_asked(const Run_args &a, int fd, std::string_view image,
                     const std::optional<std::chrono::steady_clock::time_point> &deadline,
                     Stop_watch &watch)
{
  Progress bar("ignistart-image: run: sending");
  Send_options opt;
  opt.deadline = deadline;
  opt.fast_rate = a.fast;
  /* The emulated board shares the host's cores with whatever else runs: its replies can lag
     its own clock by seconds. A loader that is gone still ends the run at the deadline. */
  opt.reply_timeout_ms *= Emulator_patience;
  opt.rate_confirm_ms *= Emulator_patience;
  if (!a.fast_pinned)
    opt.delta_rates = delta_rate_ladder();
  opt.delta = a.delta;
  opt.compress = a.compress;
  opt.pieces = delta_ranges(a.send);
  // The board's image is the one it booted: its modules' older copies for the dictionaries.
  Mapped_file base(a.image, "run");
  if (a.base)
    {
      opt.base = base.bytes();
      opt.base_modules = delta_ranges(a.image);
    }
  opt.plan = [&](const Send_plan &p) {
    bar.finish();
    std::cerr << "ignistart-image: run: " << plan_text(p) << "\n";
  };
  opt.console = [&](std::string_view text) {
    write_console(text);
    watch.see(text);
  };
  opt.progress = [&](uint32_t sent, uint32_t total) { bar.update(sent, total); };
  opt.note = [&](const std::string &s) {
    bar.finish();
    std::cerr << "ignistart-image: run: " << s << "\n";
  };
  Fd_channel ch(fd);
  try
    {
      Send_figures f = send_image(ch, image, opt);
      bar.finish();
      std::cerr << "ignistart-image: run: the loader took " << a.send << " (" << figures_text(f)
                << ")\n";
      return true;
    }
  catch (const Send_timed_out &)
    {
      bar.finish();
      throw;
    }
  catch (const Tool_error &e)
    {
      bar.finish();
      std::cerr << "ignistart-image: run: " << e.what() << "\n";
      return false;
    }
}

/*
 * QEMU's console serial on a socket this program holds: the console goes to
 * stdout and the keys go to the board until it resets, and the console is
 * watched for the loader's stop. With --send the image goes to the loader
 * first, when it asks; a transfer that failed still lets the board go on
 * (its loader boots its own modules) and ends the run with status 1.
 */
int run_board(const Run_args &a, const std::vector<std::string> &cmd, const std::string &qemu,
              std::string_view image)
{
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    fail("run", std::string("cannot make the console's socket: ") + std::strerror(errno));
  signal(SIGPIPE, SIG_IGN);
  end_cleanly_on_signals();
  pid_t pid = start(cmd, sv[1]);
  close(sv[1]);

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (a.timeout)
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(a.timeout);
  Stop_watch watch(sv[0]);
  bool sent = true;
  if (!a.send.empty())
    try
      {
        sent = send_when_asked(a, sv[0], image, deadline, watch);
      }
    catch (const Send_timed_out &)
      {
        close(sv[0]);
        return timed_out(a, pid);
      }

  Relay_end end;
  {
    // The keys go to the board; Ctrl-C still ends the run.
    Raw_terminal raw(true);
    end = relay_console(sv[0], { -1, deadline, [&](std::string_view text) { watch.see(text); } });
  }
  close(sv[0]);
  if (end == Relay_end::timed_out)
    return timed_out(a, pid);
  std::optional<int> status = wait_for(pid, 10);
  if (!status)
    {
      stop(pid);
      std::cerr << "ignistart-image: run: the emulator closed the console but did not end;"
                   " stopped it\n";
      return 1;
    }
  int code = exit_status(*status, qemu, watch);
  return code ? code : sent ? 0 : 1;
}

}

int run_image(int argc, char **argv)
{
  Run_args a = parse_run_args(argc, argv);
  check_image(a);
  if (!a.symbols.empty())
    check_symbols_file(a.symbols);
  std::optional<std::string> arch = image_loader_variant(a.image);
  // The sent image's variant is the loader's to check: it refuses an image for the other one
  // and says so, and the board goes on with its own modules.
  std::unique_ptr<Mapped_file> sent_file;
  if (!a.send.empty())
    sent_file = image_to_send("run --send", a.send);

  std::optional<std::string> qemu = find_on_path(a.board->qemu);
  if (!qemu)
    fail("run", std::string(a.board->qemu) + " not found on PATH: the " + a.board->name
                  + " runs on QEMU 10.0 or later (Debian: qemu-system-arm)");
  std::vector<std::string> cmd = qemu_command(a, *qemu);
  if (a.gdb_port)
    {
      check_gdb_port_free(*a.gdb_port);
      print_gdb_line(a, arch);
    }
  signal(SIGQUIT, SIG_IGN);
  return run_board(a, cmd, *qemu, sent_file ? sent_file->bytes() : std::string_view());
}
