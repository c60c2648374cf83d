/*
 * The pages that are no command's help: the modules list file (section 5)
 * and the options of the loader and of the kernel as the loader reads them
 * (section 7); the READMEs show the same sections (ignistart-doc keeps them
 * up to date), and what every page of section 1 names: the installed files
 * and the pages to read next.
 */
#include "help_text.h"

namespace {

// The syntax of the list file, shown both on the ignistart-list(5) page and in the README part
// named list-file. The fields are the title, paragraphs, example lines, items and closing
// paragraphs. Backticks mark code and must come in pairs, since the roff output switches bold on
// or off at each one. Example lines skip that step, so a backtick there would be printed as it is.
// An empty string among them makes a blank line in the example.
const Doc_section List_syntax = {
  "Description",
  { "A text file, one entry per line. `#` starts a comment; blank lines are ignored. Words are "
    "separated by blanks." },
  { "# the loader's own options: its command line becomes \"ignistart -modaddr 0x01100000\"",
    "loader -modaddr 0x01100000", "", "# ROLE FILE [ARGUMENTS...]",
    "kernel   q7kern.elf -serial_esc", "ombra0   ombra0.elf",
    "roottask init=roottask.elf rom/init.cfg", "none     init.cfg" },
  {
    { "`loader [OPTIONS...]`",
      "at most once. The loader's command line is \"ignistart\" followed by the options (see "
      "ignistart(7)). Without the line it is \"ignistart\"." },
    { "`ROLE [NAME=]FILE [ARGUMENTS...]`",
      "one module, in the order of the lines. ROLE is `kernel`, `ombra0`, `roottask` or `none` "
      "(a further file). Each of the three base roles may appear once." },
    { "FILE",
      "a path, relative to the directory of the list file unless absolute. The module's name is "
      "the file's base name, or NAME when FILE is written as `NAME=PATH`." },
    { "ARGUMENTS",
      "the module's command line is its name followed by the arguments: `init=roottask.elf "
      "rom/init.cfg` gives the name \"init\" and the command line \"init rom/init.cfg\"." },
  },
  {},
};

// In the README the items become table rows: each term and each text is one cell, neither wrapped
// nor escaped, so they must hold no line break and no '|'. The opening paragraph goes above the
// table and the closing one below it. The defaults and limits named here are plain text, so a
// change to the values they describe has to be carried over by hand.
const Doc_section Loader_options = {
  "Loader options",
  { "The `loader` line of the list gives the loader's own options:" },
  {},
  {
    { "`-noserial`",
      "no console output from the loader; the kernel is told the same (`F_noserial`)" },
    { "`-wait`", "wait for a key on the console before the banner" },
    { "`-maxmem=MB`",
      "use at most this many MiB of RAM (decimal; a value that is no decimal number is "
      "reported on the console and sets no limit)" },
    { "`-mem=SIZE@START`",
      "a RAM bank instead of the firmware's map; repeat for more banks; suffixes "
      "`K`/`k`, `M`, `G`; malformed values are ignored" },
    { "`-modaddr ADDR` or `-modaddr=ADDR`",
      "pack the modules at or behind ADDR (default 0x01100000, rounded up to 4 KiB)" },
    { "`-presetmem=BYTE`", "fill all free RAM with BYTE before the kernel starts (to catch use of "
                           "uninitialised memory)" },
    { "`-verify`", "check every module against its MD5 digest before anything moves; stop naming a "
                   "corrupt one" },
    { "`-crashtest`", "provoke a data abort at start-up: the crash report shows that the exception "
                      "vectors and the console work on the board" },
    { "`-serialboot`",
      "once the RAM map is printed, print \"Q7 serial boot: waiting for an image\" and "
      "wait for a host to send a new image over the console UART (`ignistart-image "
      "send`); a whole image with the right MD5, built for this loader variant and with "
      "end words that agree, is entered (when this image trusts keys, `pack --trust`, "
      "only one signed by one of them), otherwise the boot goes on with this image's "
      "own modules" },
    { "`-serialboot_wait=MS`",
      "how long `-serialboot` waits for the host's offer from its first announcement, "
      "in decimal milliseconds (default 3000, at most an hour; a bad value is reported "
      "and the default taken)" },
    { "`-dtb`", "list the firmware's device tree (r2) to the kernel as a module with the command "
                "line `dtb`, behind the image's modules" },
  },
  { "The loader ignores what it does not know; `ignistart-image pack` warns of it, and `pack "
    "--strict` refuses it." },
};

// The options stand in one running paragraph, so there are no items, and both the page and the
// README wrap it as prose. A new option goes into the sentence that lists its kind. The README
// part kernel-options is made from this section alone.
const Doc_section Kernel_options = {
  "Kernel options",
  { "The kernel module's command line (its name, then the words behind the file in the list) is "
    "parsed into the kernel options record inside the loaded kernel; an option counts only "
    "after a blank. Flags: `-wait`, `-serial_esc`, `-noserial`, `-noscreen`, `-esc`, `-nokmon`, "
    "`-nohlt`, `-apic`, `-loadcnt`, `-watchdog`, `-irq0`, `-nosfn`, `-kmon_never_stop`. Values "
    "(C notation: `0x` hexadecimal, leading `0` octal): `-kmemsize=N`, `-tbuf_entries=N`, "
    "`-out_buf=N`; text: `-kmon_cmd=WORD` (up to 127 characters). `-utest_opts=VALUE` is "
    "written into every `utest_opts=` placeholder among the KIP's feature strings, cut to the "
    "placeholder's length." },
  {},
  {},
  {},
};

}

// The page is built on the first call and lives until the program ends, so callers may keep the
// reference. It copies List_syntax, a file-level constant, and so must not be asked for by another
// file's static initialiser, which may run before that constant is filled.
const Doc_page &list_file_page()
{
  // Name and section also give the output file its name, here ignistart-list.5. Backticks turn
  // bold in the synopsis lines but not in the summary, where they would be printed. List_syntax
  // has to stay first, because ignistart-doc takes sections[0] for the README; the sections behind
  // it appear in the manual page only.
  static const Doc_page page = {
    "ignistart-list",
    5,
    "the modules list of an Ignistart image",
    { "`loader` [OPTIONS...]", "ROLE [NAME=]FILE [ARGUMENTS...]" },
    {
      List_syntax,
      { "Checks",
        { "`ignistart-image pack` refuses a list, with one line on stderr naming the list file "
          "and line and status 1, when a file is missing or unreadable, a kernel, ombra0 or "
          "roottask file is no 32-bit little-endian ARM ELF file, a base role appears twice, a "
          "keyword is unknown or the list names no kernel. It warns of loader options the "
          "loader ignores or misreads, malformed values of the kernel options the loader reads "
          "and kernels that can never boot; `--strict` makes each warning an error." },
        {},
        {},
        {} },
      { "Examples",
        { "A kernel with its options, the two tasks and a data module under a name of its own; "
          "the loader limited to 512 MiB:" },
        { "loader   -maxmem=512", "kernel   mykernel.elf -kmon_cmd=go -serial_esc",
          "ombra0   ombra0.elf", "roottask roottask.elf rom/init.cfg",
          "none     init.cfg=configs/init.cfg", "",
          "ignistart-image pack /usr/lib/ignistart/ignistart.elf my.list -o my.bin" },
        {},
        {} },
    },
  };
  return page;
}

// Built once like list_file_page(), with the same limit on early calls. Building it also calls
// installed_files() and copies that section in.
const Doc_page &loader_options_page()
{
  // The places of the sections matter: ignistart-doc reads the loader's options as sections[1] and
  // the kernel's as sections[2]. A section put in before them would send the wrong text to those
  // README parts, so further ones belong behind them.
  static const Doc_page page = {
    "ignistart",
    7,
    "the options of the Ignistart loader and of the kernel it boots",
    { "`loader` [LOADER OPTIONS...]", "`kernel` FILE [KERNEL OPTIONS...]" },
    {
      { "Description",
        { "An Ignistart image carries two command lines: the loader's own, from the `loader` "
          "line of the modules list, and the kernel's, from the `kernel` line (see "
          "ignistart-list(5)). The loader reads its options when it starts and the kernel's "
          "options when it loads the kernel, into the kernel options record." },
        {},
        {},
        {} },
      Loader_options,
      Kernel_options,
      installed_files(),
    },
  };
  return page;
}

// One copy of this list serves the section 1 pages, which add it through roff_files(), and
// ignistart(7), which holds it as its last section. The static inside the function is ready
// whenever a page asks for it, whichever call comes first.
const Doc_section &installed_files()
{
  // The terms carry no backticks, so the manual page prints them in plain type. Where a term lists
  // two files, the second is given without its directory. Nothing here is derived from the install
  // rules, so a file added or moved there has to be changed here too.
  static const Doc_section files = {
    "Files",
    { "Where the Debian package puts them; `cmake --install build --prefix PREFIX` puts the same "
      "under PREFIX." },
    {},
    {
      { "/usr/lib/ignistart/ignistart.elf, ignistart.bin",
        "the ARMv7 loader (BCM2836, BCM2837, BCM2711: Pi 2, 3 and 4), linked and raw; `pack` "
        "takes the ELF file" },
      { "/usr/lib/ignistart/ignistart-armv6.elf, ignistart-armv6.bin",
        "the ARMv6 loader (BCM2835: Pi 1 and Zero; it runs on every board)" },
      { "/usr/lib/ignistart/bench-shim-*.elf, bench-fw-*.bin",
        "the AArch64 entry shims and the firmware stand-in that `run` enters the boards through" },
      { "/usr/libexec/ignistart/ignistart-plan",
        "the helper that runs the loader's code for `plan`" },
      { "/usr/share/ignistart/include/ignistart/",
        "the records a kernel shares with the loader, for C, C++ and assembly" },
      { "/usr/lib/cmake/Ignistart/",
        "the CMake package: `find_package(Ignistart)`, the kernel toolchain file and linker "
        "script" },
      { "/usr/share/doc/ignistart/",
        "the READMEs and examples/hello-kernel, a kernel project to start from" },
    },
    {},
  };
  return files;
}

// The renderer prints this list at the end of each manual page, without the page's own entry. It
// is not derived from help_commands(), so a new command needs an entry here as well.
const std::vector<std::string> &see_also()
{
  // Each entry is a page name directly followed by its section in parentheses. The renderer splits
  // it at the '(' to set the name in bold and the section in roman type, so the parenthesis must
  // be there. The pages keep the order given here.
  static const std::vector<std::string> pages = {
    "ignistart-image(1)",      "ignistart-image-pack(1)",
    "ignistart-image-list(1)", "ignistart-image-verify(1)",
    "ignistart-image-plan(1)", "ignistart-image-run(1)",
    "ignistart-image-send(1)", "ignistart-image-key(1)",
    "ignistart-list(5)",       "ignistart(7)",
  };
  return pages;
}
