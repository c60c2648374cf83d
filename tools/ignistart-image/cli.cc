#include "cli.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "board_table.h"

namespace {

struct Command
{
  const char *name;
  const char *synopsis; ///< behind "ignistart-image "; continuation lines indented
  const char *summary;  ///< one line for the tool's help
  const char *help;     ///< behind the synopsis: what it does, options, exit status
};

/* The names of the boards, all or those QEMU emulates. */
std::string board_names(bool emulated_only)
{
  std::string s;
#define APPEND_BOARD(name, machine, qemu, cpu, cpus, ram, console, entry, revision, run) \
  if (run || !emulated_only)                                                             \
    s += std::string(s.empty() ? "" : " ") + name;
  IGNISTART_BOARDS(APPEND_BOARD)
#undef APPEND_BOARD
  return s;
}

/* Words in lines of at most 78 columns, each indented by two. */
std::string wrapped(const std::string &words)
{
  std::string out, line;
  size_t at = 0;
  while (at < words.size())
    {
      size_t end = std::min(words.find(' ', at), words.size());
      std::string word = words.substr(at, end - at);
      if (!line.empty() && line.size() + 1 + word.size() > 76)
        {
          out += "  " + line + "\n";
          line.clear();
        }
      line += (line.empty() ? "" : " ") + word;
      at = end + 1;
    }
  return out + "  " + line + "\n";
}

const Command Commands[] = {
  { "pack",
    "pack LOADER.elf MODULES.list -o IMAGE.bin [--allow-no-kernel] [--strict]"
    " [--sign KEY] [--trust PUBKEY ...]",
    "append the modules of MODULES.list to the loader: the raw image",
    "Appends the module area (the kernel, ombra0, the roottask and further files,\n"
    "with their names and command lines) to the linked loader and writes the raw\n"
    "image the firmware loads at 0x01000000. MODULES.list names one module a line:\n"
    "ROLE FILE [ARGUMENTS...], ROLE kernel, ombra0, roottask or none, and at most\n"
    "one line \"loader OPTIONS...\" for the loader's own command line.\n"
    "\n"
    "Options:\n"
    "  -o IMAGE.bin        the image to write (needed); written whole or not at all\n"
    "  --allow-no-kernel   pack a list without a kernel (the loader stops at once;\n"
    "                      for tests of that stop)\n"
    "  --strict            make each warning an error: loader options the loader\n"
    "                      ignores or misreads, malformed kernel option values,\n"
    "                      kernels that can never boot (no image is written)\n"
    "  --sign KEY          sign the image with the private key KEY (key new): an\n"
    "                      Ed25519 signature of every byte the loader enters\n"
    "  --trust PUBKEY      the image's loader enters an image sent over its console\n"
    "                      only when it is signed with PUBKEY (repeatable)\n"
    "\n"
    "Environment:\n"
    "  SOURCE_DATE_EPOCH   seconds since 1970 for the image's dates; with it the\n"
    "                      host and user attributes are \"-\" and the image is\n"
    "                      reproducible\n"
    "\n"
    "Exit status:\n"
    "  0       the image was written (warnings, if any, on stderr)\n"
    "  1       an input is missing or bad (one line on stderr names it), or --strict\n"
    "          found a problem; nothing written\n"
    "  2       a bad command line\n" },
  { "list", "list IMAGE.bin [--json]", "print an image's description, attributes and module table",
    "Prints the image description record, the loader variant the image header\n"
    "names, the attributes, the module table header with the loader's command\n"
    "line, and one entry per module: index, role, load\n"
    "address, size, name, command line and MD5 digest.\n"
    "\n"
    "Options:\n"
    "  --json              the same facts as one JSON object\n"
    "\n"
    "Exit status:\n"
    "  0       the image was listed\n"
    "  1       the file cannot be read or is no packed image\n"
    "  2       a bad command line\n" },
  { "verify", "verify IMAGE.bin [--key PUBKEY]",
    "recompute every digest and check the image's structure",
    "Recomputes every module's digest and checks the structure of the image: the\n"
    "image description record, the attribute block, the module table, the\n"
    "payloads' places and the loader's checksum, and its signature when it has\n"
    "one. Each problem is one line on stderr.\n"
    "\n"
    "Options:\n"
    "  --key PUBKEY        the image must be signed with PUBKEY (a key fit for\n"
    "                      trust, as pack --trust checks)\n"
    "\n"
    "Exit status:\n"
    "  0       the image is sound\n"
    "  1       a problem was found, the file cannot be read, or PUBKEY is unfit\n"
    "  2       a bad command line\n" },
  {
    "plan",
    "plan IMAGE.bin --board NAME [--ram SIZE@START ...] [--entry svc|hyp]"
    " [--dtb FILE --dtb-addr ADDR] [--json] [--svg FILE]",
    "tell what the boot on a board will print, before the board",
    "Runs the loader's own code on a simulated board and prints what the board's\n"
    "console would show from the banner's end to \"Starting kernel\", or the panic\n"
    "the board would stop with.\n"
    "\n"
    "Options:\n"
    "  --board NAME        the board (needed)\n"
    "  --ram SIZE@START    a RAM bank in place of the firmware's map (at most 8;\n"
    "                      numbers as in \"-mem=\": C notation, K, M, G)\n"
    "  --entry svc|hyp     the mode the firmware enters the image in (default: HYP\n"
    "                      on the BCM2711 boards, supervisor mode on the others)\n"
    "  --dtb FILE          the device tree the firmware passes in r2 (default: none)\n"
    "  --dtb-addr ADDR     where the firmware put it (needed with --dtb)\n"
    "  --json              the plan's facts as one JSON object instead of the log\n"
    "  --svg FILE          also draw the memory map into FILE\n"
    "\n"
    "Exit status:\n"
    "  0       the kernel would be entered\n"
    "  1       the image cannot be read\n"
    "  2       a bad command line\n"
    "  3       the board would stop (the loader's message is the last output)\n"
    "  4       the loader would touch an address that is not RAM of the board\n"
    "  5       the board would not start the image at all\n"
    "\n"
    "Boards:\n",
    // the board names follow
  },
  {
    "run",
    "run IMAGE.bin --board NAME [--entry svc|hyp] [--gdb[=PORT]]"
    " [--symbols FILE] [--timeout SECONDS] [--send IMAGE.bin [--fast N]]",
    "boot an image on the emulated board, the console on this terminal",
    "Boots the image on QEMU's model of the board as the board's firmware does:\n"
    "CPU 0 enters it at 0x01000000, the others wait. The console UART is\n"
    "this terminal. When the loader stops, it shows its reboot prompt; with stdin\n"
    "not a terminal the tool answers it (and the wait of \"-wait\") with a key, so\n"
    "the run never waits. The board's reset ends the run.\n"
    "\n"
    "Options:\n"
    "  --board NAME        the emulated board (needed)\n"
    "  --entry svc|hyp     the multi-core boards enter in HYP mode through the\n"
    "                      firmware stand-in, as their firmware does: CPUs 1-3 wait\n"
    "                      in page 0 for an address in their mailbox 3 (default);\n"
    "                      svc: in supervisor mode, CPUs 1-3 held back for good;\n"
    "                      raspi0 and raspi1ap in supervisor mode only\n"
    "  --gdb[=PORT]        start the board halted, QEMU's debugger on\n"
    "                      127.0.0.1:PORT (default 1234), and print the gdb-multiarch\n"
    "                      command that attaches; on raspi2b, raspi0 and raspi1ap\n"
    "                      (QEMU shows the 64-bit boards' CPUs as AArch64 only)\n"
    "  --symbols FILE      the ELF file for the debugger's symbols (default: the\n"
    "                      loader's)\n"
    "  --timeout SECONDS   stop a board that has not reset by then (default: none)\n"
    "  --send IMAGE.bin    send IMAGE.bin (one that passes verify) over the console\n"
    "                      when the booted loader (one with \"-serialboot\") asks\n"
    "                      for an image\n"
    "  --fast N            the rate --send asks the loader for (default 921600;\n"
    "                      0: the console's); QEMU's UARTs ignore rates\n"
    "\n"
    "Exit status:\n"
    "  0       the kernel reset the board\n"
    "  1       QEMU failed or is missing, the image, the shim or the firmware stand-in\n"
    "          is missing, the gdb port\n"
    "          is taken, or the image of --send did not reach the loader\n"
    "  2       a bad command line\n"
    "  3       the loader stopped: its reboot prompt, then the reset\n"
    "  5       the board will not start the image (its loader variant)\n"
    "  124     the time of --timeout ran out\n"
    "  128+N   QEMU ended by signal N\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP end QEMU and restore the terminal.\n"
    "\n"
    "Boards:\n",
  },
  { "send", "send IMAGE.bin --port DEVICE [--baud N] [--fast N] [--wait SECONDS]",
    "send an image to a loader that waits on a serial line",
    "Sends a packed image that passes verify to a loader that waits for one on its\n"
    "console (the loader option \"-serialboot\") over a serial device, then stays\n"
    "attached as a terminal until Ctrl-] or until the device closes.\n"
    "\n"
    "Options:\n"
    "  --port DEVICE       the serial device, for example /dev/ttyUSB0 (needed)\n"
    "  --baud N            the console's rate, 9600 to 4000000 (default 115200)\n"
    "  --fast N            the rate to ask the loader for (default 921600; 0 or the\n"
    "                      console's rate: none); the loader declines a rate its\n"
    "                      UART cannot make within 2 %\n"
    "  --wait SECONDS      how long to wait for the loader's first announcement\n"
    "                      (default: no limit)\n"
    "\n"
    "Exit status:\n"
    "  0       the loader took the image and the terminal ended\n"
    "  1       no packed image, one that fails verify, a device that cannot be set\n"
    "          up, a refused image, a loader that stopped answering, no announcement\n"
    "          within --wait, or no success in three offers\n"
    "  2       a bad command line\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP restore the terminal.\n" },
  { "key", "key new FILE", "make an Ed25519 key pair for signing images",
    "Writes a new Ed25519 key pair: the private key to FILE (PEM, created only if\n"
    "no such file exists, mode 0600 whatever the umask) and the public key to\n"
    "FILE.pub (PEM). Prints the public key in hex, as the images' trust records\n"
    "hold it. Sign images with pack --sign FILE; make base images trust them with\n"
    "pack --trust FILE.pub.\n"
    "\n"
    "Exit status:\n"
    "  0       both files were written\n"
    "  1       FILE or FILE.pub exists or cannot be written; neither is left behind\n"
    "  2       a bad command line\n" },
};

const Command *find_command(const std::string &name)
{
  for (const Command &c : Commands)
    if (name == c.name)
      return &c;
  return nullptr;
}

void print_synopsis(const Command &c, std::ostream &out, const char *first)
{
  out << first << "ignistart-image " << c.synopsis << "\n";
}

void print_boards(const Command &c, std::ostream &out)
{
  std::string name = c.name;
  if (name == "plan")
    out << wrapped(board_names(false));
  else if (name == "run")
    out << wrapped(board_names(true))
        << "\nThe other boards that plan knows are refused with the emulated board to\n"
           "run instead.\n";
}

}

bool is_command(const std::string &name)
{
  return find_command(name) != nullptr;
}

void print_help(std::ostream &out)
{
  const char *first = "Usage: ";
  for (const Command &c : Commands)
    {
      print_synopsis(c, out, first);
      first = "  or:  ";
    }
  out << "  or:  ignistart-image COMMAND --help\n"
         "  or:  ignistart-image --help | --version\n"
         "Packs, checks, plans and boots images of the Ignistart boot loader for the\n"
         "Raspberry Pi boards.\n"
         "\n"
         "Commands:\n";
  for (const Command &c : Commands)
    {
      std::string name = c.name;
      out << "  " << name << std::string(8 - name.size(), ' ') << c.summary << "\n";
    }
  out << "\n"
         "'ignistart-image COMMAND --help' tells a command's options, defaults, boards\n"
         "and exit statuses. A bad command line prints why and the command's usage on\n"
         "stderr and exits with status 2.\n";
}

void print_command_help(const std::string &command, std::ostream &out)
{
  const Command &c = *find_command(command);
  print_synopsis(c, out, "Usage: ");
  out << c.help;
  print_boards(c, out);
}

void usage_error(const std::string &command, const std::string &why)
{
  std::cout.flush();
  std::cerr << "ignistart-image: " << (command.empty() ? "" : command + ": ") << why << "\n";
  if (const Command *c = find_command(command))
    {
      print_synopsis(*c, std::cerr, "usage: ");
      std::cerr << "Try 'ignistart-image " << c->name << " --help' for more information.\n";
    }
  else
    {
      bool first = true;
      for (const Command &each : Commands)
        {
          print_synopsis(each, std::cerr, first ? "usage: " : "       ");
          first = false;
        }
      std::cerr << "Try 'ignistart-image --help' for more information.\n";
    }
  std::exit(Exit_usage);
}
