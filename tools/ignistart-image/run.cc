/*
 * "run": the image on QEMU's model of the board, entered as the board's
 * firmware enters it: CPU 0 at 0x01000000, the other CPUs held back. The
 * console UART is this terminal (stdin and stdout pass straight through),
 * and -no-reboot turns the board's reset into QEMU's exit.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boards.h"
#include "console_relay.h"
#include "error.h"
#include "image_attrs.h"
#include "image_reader.h"
#include "run.h"
#include "send.h"
#include "serial_boot.h"

namespace fs = std::filesystem;

namespace {

const char Run_usage[] =
  "usage: ignistart-image run IMAGE.bin --board NAME [--entry svc|hyp] [--gdb[=PORT]]"
  " [--symbols FILE] [--timeout SECONDS] [--send IMAGE.bin]\n";

enum
{
  Exit_usage = 2,
  Exit_will_not_start = 5,
  Exit_timed_out = 124
};

/* How QEMU models each board and where its console is. */
struct Run_board
{
  const char *name;
  const char *qemu;
  bool mini_uart; ///< the console is the mini UART, QEMU's second serial port
  bool aarch64;   ///< the CPUs start in AArch64: the entry shim drops to AArch32
  unsigned cpus;
};

const Run_board Run_boards[] = {
  { "raspi2b", "qemu-system-arm", false, false, 4 },
  { "raspi3b", "qemu-system-aarch64", true, true, 4 },
  { "raspi3ap", "qemu-system-aarch64", true, true, 4 },
  { "raspi4b", "qemu-system-aarch64", true, true, 4 },
  { "raspi0", "qemu-system-arm", false, false, 1 },
  { "raspi1ap", "qemu-system-arm", false, false, 1 },
};

const unsigned long Link_addr = 0x01000000;
/* The CPUs that do not enter wait in "b ." here, away from every image. */
const unsigned long Spin_addr = 0x4000;
const unsigned long Spin_code = 0xeafffffe;
/* The shim reads its entry address and whether every CPU enters from these words. */
const unsigned long Shim_param_entry = 0x3ff0;
const unsigned long Shim_param_all_cpus = 0x3ff4;

const unsigned Default_gdb_port = 1234;

struct Run_args
{
  std::string image;
  const Run_board *board = nullptr;
  std::optional<std::string> entry;
  std::optional<unsigned> gdb_port;
  std::string symbols;
  unsigned timeout = 0; ///< seconds, 0: none
  std::string send;     ///< an image for the base image's loader to take over the console
};

[[noreturn]] void usage_error(const std::string &why)
{
  std::cerr << "ignistart-image: run: " << why << "\n" << Run_usage << "boards:";
  for (const Run_board &b : Run_boards)
    std::cerr << " " << b.name;
  std::cerr << "\n";
  std::exit(Exit_usage);
}

const Run_board *find_run_board(const std::string &name)
{
  for (const Run_board &b : Run_boards)
    if (name == b.name)
      return &b;
  return nullptr;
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
            usage_error(std::string("unknown board '") + argv[i] + "'");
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
      else if (opt == "--symbols" && has_value)
        a.symbols = argv[++i];
      else if (opt == "--timeout" && has_value)
        {
          std::optional<unsigned> t = positive(argv[++i], 1000000);
          if (!t)
            usage_error("--timeout takes a whole number of seconds above 0");
          a.timeout = *t;
        }
      else if (!opt.empty() && opt[0] != '-' && a.image.empty())
        a.image = opt;
      else
        usage_error("unexpected argument '" + opt + "'");
    }
  if (a.image.empty() || !a.board)
    usage_error("an image and --board are needed");
  if (a.entry && !a.board->aarch64 && *a.entry != "svc")
    usage_error(std::string("the ") + a.board->name
                + " enters the image in supervisor mode only (--entry svc)");
  return a;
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

/* The loader variant an image carries must run on the board's CPU, or the board stays silent. */
void check_loader_variant(const Run_args &a, const std::optional<std::string> &arch)
{
  const Plan_board *board = find_plan_board(a.board->name);
  if (!arch || !board)
    return;
  for (unsigned tag = 0; tag < Cpu_arch_count; ++tag)
    if (*arch == Cpu_arch_names[tag] && !board_runs_cpu_arch(*board, tag))
      {
        std::cerr << "ignistart-image: run: the " << a.board->name
                  << " will not start this image: its loader is built for " << *arch
                  << ", which the board's " << board_cpu_name(*board)
                  << " does not run (the board stays silent); use the loader built for it\n";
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

std::vector<std::string> qemu_command(const Run_args &a, const std::string &qemu)
{
  const Run_board &b = *a.board;
  std::vector<std::string> cmd = { qemu,   "-M",         b.name,     "-display",
                                   "none", "-no-reboot", "-monitor", "none" };
  if (b.mini_uart)
    cmd.insert(cmd.end(), { "-serial", "null" });
  cmd.insert(cmd.end(), { "-serial", "stdio" });

  std::string image = option_value(a.image);
  if (b.cpus == 1) // QEMU's own load of a raw image: it moves itself to its link address
    cmd.insert(cmd.end(), { "-kernel", a.image });
  else if (b.aarch64)
    {
      std::string el = a.entry.value_or("hyp");
      std::optional<fs::path> shim = tool_file("bench-shim-" + el + ".elf");
      if (!shim)
        fail("run", "the " + std::string(b.name) + " needs the AArch64 entry shim bench-shim-" + el
                      + ".elf beside this program or in ../lib/ignistart/");
      cmd.insert(cmd.end(), { "-kernel", shim->string() });
      add_device(cmd, "file=" + image + ",addr=" + hex(Link_addr) + ",force-raw=on");
      add_device(cmd, "addr=" + hex(Shim_param_entry) + ",data=" + hex(Link_addr) + ",data-len=4");
      add_device(cmd, "addr=" + hex(Shim_param_all_cpus) + ",data=0,data-len=4");
    }
  else
    {
      add_device(cmd, "file=" + image + ",addr=" + hex(Link_addr) + ",force-raw=on");
      add_device(cmd, "addr=" + hex(Spin_addr) + ",data=" + hex(Spin_code) + ",data-len=4");
      for (unsigned cpu = 0; cpu < b.cpus; ++cpu)
        add_device(cmd,
                   "addr=" + hex(cpu ? Spin_addr : Link_addr) + ",cpu-num=" + std::to_string(cpu));
    }
  if (a.gdb_port)
    cmd.insert(cmd.end(), { "-S", "-gdb", "tcp::" + std::to_string(*a.gdb_port) });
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
            << *a.gdb_port << "; attach with\n  gdb-multiarch -ex "
            << shell_quoted("target remote localhost:" + std::to_string(*a.gdb_port));
  if (!symbols.empty())
    std::cerr << " " << shell_quoted(symbols);
  std::cerr << "\n";
  if (symbols.empty())
    std::cerr << "ignistart-image: run: no loader ELF file found for the symbols;"
                 " give one with --symbols FILE\n";
}

/* `console_fd`, when given, becomes QEMU's stdin and stdout: its console serial. */
pid_t start(const std::vector<std::string> &cmd, int console_fd = -1)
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
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      if (console_fd >= 0 && (dup2(console_fd, 0) < 0 || dup2(console_fd, 1) < 0))
        _exit(127);
      execv(argv[0], argv.data());
      std::fprintf(stderr, "ignistart-image: run: cannot run %s: %s\n", argv[0],
                   std::strerror(errno));
      _exit(127);
    }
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
        return status;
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

/* QEMU's end as this program's exit status. */
int exit_status(int status, const std::string &qemu)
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
  return code;
}

/*
 * QEMU's console serial on a socket this program holds: the console goes to
 * stdout, the image goes to the loader when it asks, then the keys go to the
 * board until it resets. A transfer that failed still lets the board go on
 * (its loader boots its own modules) and ends the run with status 1.
 */
int run_and_send(const Run_args &a, const std::vector<std::string> &cmd, const std::string &qemu,
                 const std::string &image)
{
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    fail("run", std::string("cannot make the console's socket: ") + std::strerror(errno));
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = start(cmd, sv[1]);
  close(sv[1]);

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (a.timeout)
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(a.timeout);
  Progress bar("ignistart-image: run: sending");
  Send_options opt;
  opt.announce_timeout_ms = a.timeout ? long(a.timeout) * 1000 : -1;
  opt.console = write_console;
  opt.progress = [&](uint32_t sent, uint32_t total) { bar.update(sent, total); };
  opt.note = [&](const std::string &s) {
    bar.finish();
    std::cerr << "ignistart-image: run: " << s << "\n";
  };
  Fd_channel ch(sv[0]);
  bool sent = false;
  try
    {
      send_image(ch, image, opt);
      sent = true;
      bar.finish();
      std::cerr << "ignistart-image: run: the loader took " << a.send << "\n";
    }
  catch (const Tool_error &e)
    {
      bar.finish();
      std::cerr << "ignistart-image: run: " << e.what() << "\n";
    }

  Relay_end end;
  {
    Raw_terminal raw(true);
    end = relay_console(sv[0], { -1, deadline });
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
  int code = exit_status(*status, qemu);
  return code ? code : sent ? 0 : 1;
}

}

int run_image(int argc, char **argv)
{
  Run_args a = parse_run_args(argc, argv);
  std::optional<std::string> arch = image_attribute(a.image, IMAGE_ATTR_CPU_ARCH);
  check_loader_variant(a, arch);
  std::string sent_image;
  if (!a.send.empty())
    {
      sent_image = read_image_to_send("run --send", a.send);
      check_loader_variant(a, image_attribute(a.send, IMAGE_ATTR_CPU_ARCH));
    }

  std::optional<std::string> qemu = find_on_path(a.board->qemu);
  if (!qemu)
    fail("run", std::string(a.board->qemu) + " not found on PATH: the " + a.board->name
                  + " runs on QEMU 10.0 or later (Debian: qemu-system-arm)");
  std::vector<std::string> cmd = qemu_command(a, *qemu);
  if (a.gdb_port)
    print_gdb_line(a, arch);

  // The user's keys go to the board: Ctrl-C ends QEMU, and this program reports it.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  if (!a.send.empty())
    return run_and_send(a, cmd, *qemu, sent_image);
  pid_t pid = start(cmd);
  std::optional<int> status = wait_for(pid, a.timeout);
  if (!status)
    return timed_out(a, pid);
  return exit_status(*status, *qemu);
}
