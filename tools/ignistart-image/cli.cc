/*
 * Keeps the help texts of the tool's commands in one table and answers from it which command names
 * exist, what a command's help says and what a usage error prints. The help_* functions of the
 * renderer turn entries into text, while the code here looks entries up and chooses the stream.
 * The printing functions return to their caller, but usage_error ends the process. A caller has to
 * check a name with is_command before it asks for that command's help.
 */
#include "cli.h"

#include <cstdlib>
#include <iostream>

#include "board_table.h"
#include "help_render.h"
#include "help_text.h"

/* ---- the help text source ------------------------------------------------ */

const char *const Tool_description =
  "Packs, checks, plans and boots images of the Ignistart boot loader for the Raspberry Pi "
  "boards. A long option takes its value as the next word or behind '=', as in --board raspi2b or "
  "--board=raspi2b.";

// Joins the names of the board table with single spaces, in table order, and gives an empty string
// when no row qualifies. With emulated_only set, a row counts only when its run column is true;
// otherwise each row counts.
std::string board_names(bool emulated_only)
{
  std::string s;
// Expanded once for each row of IGNISTART_BOARDS, so the parameter list has to match the table's
// columns in number and order, even though only name and run are used. A column added to the table
// needs a parameter here too. The separator goes in front of a name and only when s already holds
// one, so neither end of the result has a stray space.
#define APPEND_BOARD(name, machine, qemu, cpu, cpus, ram, console, entry, revision, run) \
  if (run || !emulated_only)                                                             \
    s += std::string(s.empty() ? "" : " ") + name;
  IGNISTART_BOARDS(APPEND_BOARD)
#undef APPEND_BOARD
  return s;
}

// The table is built on the first call and lives until the program ends, so references and
// pointers to its entries may be kept. Being local to the function, it is also ready for a caller
// that runs during the initialisation of another file's globals, whose order against this file's
// is not fixed.
const std::vector<Help_command> &help_commands()
{
  // Entries are filled by position: name, synopsis, summary, description paragraphs, options,
  // environment, exit statuses, signals, boards, examples. A list with nothing to say still needs
  // its empty braces, or the later ones would land in the wrong field. Exit statuses are strings,
  // which lets "128+N" stand beside "0". Long texts are adjacent literals that the compiler joins
  // without a space, so each piece has to carry its own blank at the seam. The synopsis repeats
  // the command's name, so a rename has to change both.
  static const std::vector<Help_command> commands = {
    {
      "pack",
      "pack LOADER.elf MODULES.list -o IMAGE.bin [--allow-no-kernel] [--strict] [--sign KEY]"
      " [--trust PUBKEY ...]",
      "append the modules of MODULES.list to the loader: the raw image",
      { "Appends the module area (the kernel, ombra0, the roottask and further files, with their "
        "names and command lines) to the linked loader and writes the raw image the firmware "
        "loads at 0x01000000. MODULES.list names one module a line: `ROLE FILE [ARGUMENTS...]`, "
        "ROLE `kernel`, `ombra0`, `roottask` or `none`, and at most one line `loader "
        "OPTIONS...` for the loader's own command line (see ignistart-list(5))." },
      {
        { "-o IMAGE.bin", "the image to write (needed); written whole or not at all" },
        { "--allow-no-kernel",
          "pack a list without a kernel (the loader stops at once; for tests of that stop)" },
        { "--strict",
          "make each warning an error: loader options the loader ignores or misreads, malformed "
          "kernel option values, kernels that can never boot (no image is written)" },
        { "--sign KEY", "sign the image with the private key KEY (key new): an Ed25519 "
                        "signature of every byte the loader enters" },
        { "--trust PUBKEY", "the image's loader enters an image sent over its console only "
                            "when it is signed with PUBKEY (repeatable)" },
      },
      { { "SOURCE_DATE_EPOCH", "seconds since 1970 for the image's dates; with it the host and "
                               "user attributes are \"-\" and the image is reproducible" } },
      {
        { "0", "the image was written (warnings, if any, on stderr)" },
        { "1", "an input is missing or bad (one line on stderr names it), or --strict found a "
               "problem; nothing written" },
        { "2", "a bad command line" },
      },
      {},
      Help_boards::None,
      { "ignistart-image pack /usr/lib/ignistart/ignistart.elf my.list -o my.bin",
        "ignistart-image pack /usr/lib/ignistart/ignistart.elf my.list -o my.bin --strict" },
    },
    {
      "list",
      "list IMAGE.bin [--json]",
      "print an image's description, attributes and module table",
      { "Prints the image description record, the loader variant the image header names, the "
        "attributes, the module table header with the "
        "loader's command line, and one entry per module: index, role, load address, size, "
        "name, command line and MD5 digest." },
      { { "--json", "the same facts as one JSON object" } },
      {},
      {
        { "0", "the image was listed" },
        { "1", "the file cannot be read or is no packed image" },
        { "2", "a bad command line" },
      },
      {},
      Help_boards::None,
      { "ignistart-image list my.bin", "ignistart-image list my.bin --json" },
    },
    {
      "verify",
      "verify IMAGE.bin [--key PUBKEY]",
      "recompute every digest and check the image's structure",
      { "Recomputes every module's digest and checks the structure of the image: the image "
        "description record, the attribute block, the module table, the payloads' places and "
        "the loader's checksum, and its signature when it has one. Each problem is one line on "
        "stderr." },
      { { "--key PUBKEY",
          "the image must be signed with PUBKEY (a key fit for trust, as pack --trust checks)" } },
      {},
      {
        { "0", "the image is sound" },
        { "1", "a problem was found, the file cannot be read, or PUBKEY is unfit" },
        { "2", "a bad command line" },
      },
      {},
      Help_boards::None,
      { "ignistart-image verify my.bin", "ignistart-image verify my.bin --key board.key.pub" },
    },
    {
      "plan",
      "plan IMAGE.bin --board NAME [--ram SIZE@START ...] [--entry svc|hyp]"
      " [--dtb FILE --dtb-addr ADDR] [--json] [--svg FILE]",
      "tell what the boot on a board will print, before the board",
      { "Runs the loader's own code on a simulated board and prints what the board's console "
        "would show from the banner's end to \"Starting kernel\", or the panic the board would "
        "stop with." },
      {
        { "--board NAME", "the board (needed)" },
        { "--ram SIZE@START", "a RAM bank in place of the firmware's map (at most 8; numbers as "
                              "in \"-mem=\": C notation, K, M, G)" },
        { "--entry svc|hyp", "the mode the firmware enters the image in (default: HYP on the "
                             "BCM2711 boards, supervisor mode on the others)" },
        { "--dtb FILE", "the device tree the firmware passes in r2 (default: none)" },
        { "--dtb-addr ADDR", "where the firmware put it (needed with --dtb)" },
        { "--json", "the plan's facts as one JSON object instead of the log" },
        { "--svg FILE", "also draw the memory map into FILE" },
      },
      {},
      {
        { "0", "the kernel would be entered" },
        { "1", "the image cannot be read" },
        { "2", "a bad command line" },
        { "3", "the board would stop (the loader's message is the last output)" },
        { "4", "the loader would touch an address that is not RAM of the board" },
        { "5", "the board would not start the image at all" },
      },
      {},
      Help_boards::All,
      { "ignistart-image plan my.bin --board raspi4b-4g",
        "ignistart-image plan my.bin --board raspi2b --svg map.svg" },
    },
    {
      "run",
      "run IMAGE.bin --board NAME [--entry svc|hyp] [--gdb[=PORT]] [--symbols FILE]"
      " [--timeout SECONDS] [--send IMAGE.bin [--fast N]] [--no-delta] [--no-compress]"
      " [--no-base]",
      "boot an image on the emulated board, the console on this terminal",
      { "Boots the image on QEMU's model of the board as the board's firmware does: CPU 0 "
        "enters it at 0x01000000, the others wait. The console UART is this terminal. When the "
        "loader stops, it shows its reboot prompt; with stdin not a terminal the tool answers it "
        "(and the wait of \"-wait\") with a key, so the run never waits. The board's reset ends "
        "the run.",
        "Before QEMU starts, the image must pass verify, and it must be one the board can start: "
        "it must fit into the board's RAM at 0x01000000 and its loader must run on the board's "
        "CPU, as plan checks. With stdout not a terminal, the console's escape sequences (the "
        "loader's bold) are left out." },
      {
        { "--board NAME", "the emulated board (needed)" },
        { "--entry svc|hyp",
          "the multi-core boards enter in HYP mode through the firmware stand-in, as their "
          "firmware does: CPUs 1-3 wait in page 0 for an address in their mailbox 3 (default); "
          "svc: in supervisor mode, CPUs 1-3 held back for good; raspi0 and raspi1ap in "
          "supervisor mode only" },
        { "--gdb[=PORT]",
          "start the board halted, QEMU's debugger on 127.0.0.1:PORT (default 1234), and print "
          "the gdb-multiarch command that attaches; on raspi2b, raspi0 and raspi1ap (QEMU shows "
          "the 64-bit boards' CPUs as AArch64 only)" },
        { "--symbols FILE",
          "the ELF file for the debugger's symbols, with --gdb (default: the loader's)" },
        { "--timeout SECONDS", "stop a board that has not reset by then (default: none)" },
        { "--send IMAGE.bin",
          "send IMAGE.bin (one that passes verify) over the console when the booted loader (one "
          "with \"-serialboot\") asks for an image; the booted IMAGE.bin is its base, as send's "
          "--base" },
        { "--fast N", "the rate --send asks the loader for (default: as send); QEMU's UARTs "
                      "ignore rates" },
        { "--no-delta", "--send reuses nothing the board holds (as send)" },
        { "--no-compress", "--send compresses nothing (as send)" },
        { "--no-base", "--send compresses a changed module alone, not against its older copy "
                       "in the booted image" },
      },
      {},
      {
        { "0", "the kernel reset the board" },
        { "1", "QEMU failed or is missing, the image, the shim or the firmware stand-in is "
               "missing, the file of --symbols is missing or no ARM ELF file, the gdb port is "
               "taken, or the image of --send did not reach the loader" },
        { "2", "a bad command line, or IMAGE.bin is no packed image or does not pass verify" },
        { "3", "the loader stopped: its reboot prompt, then the reset" },
        { "5", "the board will not start the image: it ends above the board's RAM, or its "
               "loader is built for a newer CPU than the board's" },
        { "124", "the time of --timeout ran out" },
        { "128+N", "QEMU ended by signal N" },
      },
      { "SIGINT, SIGTERM and SIGHUP end QEMU and restore the terminal." },
      Help_boards::Emulated,
      { "ignistart-image run my.bin --board raspi4b",
        "ignistart-image run my.bin --board raspi2b --timeout 60 < /dev/null",
        "ignistart-image run my.bin --board raspi2b --gdb --symbols mykernel.elf" },
    },
    {
      "send",
      "send IMAGE.bin --port DEVICE [--baud N] [--fast N] [--wait SECONDS] [--dry-run]"
      " [--base FILE] [--no-delta] [--no-compress]",
      "send an image to a loader that waits on a serial line",
      { "Sends a packed image that passes verify to a loader that waits for one on its console "
        "(the loader option \"-serialboot\") over a serial device, then stays attached as a "
        "terminal until Ctrl-] or until the device closes.",
        "A loader of protocol 4 or later first names the pieces of its own image: its loader "
        "part and every module's payload, each with its size and MD5. A range of the new image "
        "equal to one of them is not sent: the loader takes it from its own image. The rest goes "
        "LZ4-compressed in chunks of 64 KiB, each one stored as it is when compression does not "
        "make it smaller. The loader checks the assembled image's MD5 (and its signature, when "
        "its own image trusts keys) as it checks any image. Before it sends, the tool says how "
        "many bytes it reuses and how many it sends, at which rate; the progress bar counts the "
        "bytes on the line. Loaders of protocol 1 to 3 get the whole image, as always.",
        "A loader of protocol 5 names its code and read-only data as two pieces, which match "
        "where only its data changed. With --base, the image file the board holds, a module "
        "that matches no piece (a rebuilt kernel) goes LZ4-compressed against its older copy on "
        "the board (the same role, or the same name), in chunks of 32 KiB each against a window "
        "of 64 KiB of that copy; a chunk goes as it would without --base when that is no larger. "
        "A piece of the base is used only when its size and MD5 are those the board names: a "
        "base that is another image than the board's only costs the saving." },
      {
        { "--port DEVICE", "the serial device, for example /dev/ttyUSB0 (needed)" },
        { "--baud N", "the console's rate, 9600 to 4000000 (default 115200)" },
        { "--fast N",
          "the rate to ask the loader for (0 or the console's rate: none); the "
          "loader declines a rate its UART cannot make within 2 %. Default: a "
          "loader of protocol 4 or 5 is asked for 3000000, then 1500000, then 921600, the "
          "first it can make; an older one for 921600" },
        { "--dry-run", "wait for the loader, learn what it holds, say what would be sent and at "
                       "which rate, and end without sending; the loader boots its own modules "
                       "when its wait is over" },
        { "--base FILE", "the image on the board's card: a changed module goes compressed "
                         "against its older copy in it (a loader of protocol 5); a file the "
                         "board's pieces do not confirm is noted and not used" },
        { "--no-delta", "reuse nothing the board holds: the whole image, compressed" },
        { "--no-compress", "send the literal bytes as they are; with --no-delta as well: the "
                           "plain transfer of protocol 3" },
        { "--wait SECONDS",
          "how long to wait for the loader's first announcement (default: no limit)" },
      },
      {},
      {
        { "0", "the loader took the image and the terminal ended" },
        { "1", "no packed image, one that fails verify, a device that cannot be set up, a "
               "refused image, a loader that stopped answering, no announcement within --wait, "
               "or no success in three offers" },
        { "2", "a bad command line" },
      },
      { "SIGINT, SIGTERM and SIGHUP restore the terminal." },
      Help_boards::None,
      { "ignistart-image send my.bin --port /dev/ttyUSB0" },
    },
    {
      "key",
      "key new FILE",
      "make an Ed25519 key pair for signing images",
      { "Writes a new Ed25519 key pair: the private key to FILE (PEM, created only if no such "
        "file exists, mode 0600 whatever the umask) and the public key to FILE.pub (PEM). Prints "
        "the public key in hex, as the images' trust records hold it. Sign images with pack "
        "--sign FILE; make base images trust them with pack --trust FILE.pub." },
      {},
      {},
      {
        { "0", "both files were written" },
        { "1", "FILE or FILE.pub exists or cannot be written; neither is left behind" },
        { "2", "a bad command line" },
      },
      {},
      Help_boards::None,
      { "ignistart-image key new ~/.ignistart/board.key" },
    },
  };
  // Handed out by reference: find_help_command returns addresses of these elements, which a copy
  // of the vector would not share.
  return commands;
}

// Finds an entry by its exact name, with case and length counting: "verify" is found, "Verify",
// "ver" and the empty string are not. The search is linear, and with two entries of one name the
// first would win. The pointer belongs to the table, so the caller must not delete it.
const Help_command *find_help_command(const std::string &name)
{
  // The loop variable has to be a reference. With a copy, the address returned below would point
  // to a local object that is gone once the function returns.
  for (const Help_command &c : help_commands())
    if (name == c.name)
      return &c;
  // Null is an ordinary answer, not an error: is_command turns it into false, and usage_error
  // takes it as the sign to show the synopses of all commands.
  return nullptr;
}

/* ---- the command line's words for people ---------------------------------- */

namespace {

// The text in first leads the synopsis: "usage: " for the first one printed, or blanks of the same
// width for those below it. usage_error writes its next line straight after this, so the rendered
// synopsis has to bring its own line end.
void print_synopsis(const Help_command &c, std::ostream &out, const char *first)
{
  out << help_synopsis(first, c);
}

}

// True for exactly the names in the help table, so a new command becomes known through its entry
// there: is_command("send") holds, is_command("help") and is_command("") do not. This is also the
// check that print_command_help relies on.
bool is_command(const std::string &name)
{
  return find_help_command(name) != nullptr;
}

// The caller picks the stream and decides how the program goes on; nothing is flushed and the
// process is not ended here, in contrast to usage_error.
void print_help(std::ostream &out)
{
  out << tool_help_text();
}

// Precondition: command is a name that is_command accepts, because the looked-up pointer is
// dereferenced directly. A word from the command line therefore has to be checked first, and an
// unknown one belongs to usage_error, which copes with names that are not in the table.
void print_command_help(const std::string &command, std::ostream &out)
{
  out << command_help_text(*find_help_command(command));
}

// Reports a bad command line on stderr and does not return. An empty command means that the error
// is not tied to one. With "plan" and the reason "no board", the first line is "ignistart-image:
// plan: no board", followed by the synopsis of plan and a hint at its --help. An unknown name
// still appears in the first line, but then the synopses of all commands follow.
void usage_error(const std::string &command, const std::string &why)
{
  // Pushes out what stdout still buffers before the message is written, so the two keep their
  // order when both streams end in the same terminal or file.
  std::cout.flush();
  // The parentheses are needed because << binds more tightly than the conditional operator. The
  // colon and blank are added together with the command, so an empty one leaves no lone colon
  // behind.
  std::cerr << "ignistart-image: " << (command.empty() ? "" : command + ": ") << why << "\n";
  // The lookup decides between the two forms of help: a known command gets only its own synopsis,
  // which keeps the reason for the error in sight, and anything else gets the whole list.
  if (const Help_command *c = find_help_command(command))
    {
      print_synopsis(*c, std::cerr, "usage: ");
      std::cerr << "Try 'ignistart-image " << c->name << " --help' for more information.\n";
    }
  else
    {
      // Only the first synopsis carries the word "usage: "; the others get seven blanks, exactly
      // its width, so that they all start in the same column.
      bool first = true;
      // Follows the order of the table, so moving an entry there moves its synopsis here.
      for (const Help_command &each : help_commands())
        {
          print_synopsis(each, std::cerr, first ? "usage: " : "       ");
          first = false;
        }
      std::cerr << "Try 'ignistart-image --help' for more information.\n";
    }
  // The exit lists of the table promise status 2 for a bad command line with each command, so
  // Exit_usage and those texts have to agree. std::exit runs the destructors of static objects but
  // not those of the callers' local variables; a caller that holds something needing cleanup, such
  // as a half-written file, has to release it before the call.
  std::exit(Exit_usage);
}
