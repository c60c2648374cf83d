/*
 * ignistart-image: the build step behind the loader's link.
 *
 *   ignistart-image pack LOADER.elf MODULES.list -o IMAGE.bin [--allow-no-kernel] [--strict]
 *                        [--sign KEY] [--trust PUBKEY ...]
 *   ignistart-image list IMAGE.bin
 *   ignistart-image verify IMAGE.bin [--key PUBKEY]
 *   ignistart-image key new FILE
 *   ignistart-image plan IMAGE.bin --board NAME [--ram SIZE@START ...] [--entry svc|hyp]
 *   ignistart-image run IMAGE.bin --board NAME [--entry svc|hyp] [--gdb[=PORT]] ...
 *   ignistart-image send IMAGE.bin --port DEVICE [--baud N] [--fast N] [--wait SECONDS]
 *
 * cli.cc holds each command's help; "ignistart-image COMMAND --help" prints it.
 */
#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "error.h"
#include "help_text.h"
#include "files.h"
#include "image_reader.h"
#include "image_writer.h"
#include "mod_info.h"
#include "pack_checks.h"
#include "plan_runner.h"
#include "run.h"
#include "send.h"
#include "signing.h"
#include "suggest.h"

namespace {

// Exact match only, so "--help=pack" is no help request. main asks this of the first word and then
// of each word behind the command.
bool is_help(const char *arg)
{
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// A lone "-" counts as an option, an empty word does not. A file whose name begins with a dash has
// to be written as "./-name" where an operand is expected.
bool is_option(const std::string &arg)
{
  return !arg.empty() && arg[0] == '-';
}

// What the command line of pack asks for. An empty string stands for "not given", which is also
// how pack_args notices a repeated -o or --sign.
struct Pack_args
{
  std::string loader, list, out;
  bool allow_no_kernel = false;
  bool strict = false;            ///< the pack-time warnings are errors
  std::string sign;               ///< the private key's file, or empty
  std::vector<std::string> trust; ///< public keys' files
};

// Expects the words as split_option_values leaves them: "--sign=KEY" arrives here as "--sign" and
// "KEY". Word 0 is the program and word 1 the command, so the scan starts at 2.
Pack_args pack_args(int argc, char **argv)
{
  Pack_args a;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i)
    {
      std::string arg = argv[i];
      // The order of the tests matters for options with a value: the bare test for the same name
      // comes last and is reached only when the value is missing or, for --sign, when one was
      // taken before. A value is taken whatever it looks like, so "-o --strict" names an image
      // "--strict".
      if (arg == "-o" && !a.out.empty())
        usage_error("pack", "-o is given twice");
      else if (arg == "-o" && i + 1 < argc)
        a.out = argv[++i];
      else if (arg == "-o")
        usage_error("pack", "-o needs the image's file name");
      else if (arg == "--allow-no-kernel")
        a.allow_no_kernel = true;
      else if (arg == "--strict")
        a.strict = true;
      else if (arg == "--sign" && i + 1 < argc && a.sign.empty())
        a.sign = argv[++i];
      else if (arg == "--sign")
        usage_error("pack", a.sign.empty() ? "--sign needs the private key's file"
                                           : "--sign is given twice");
      else if (arg == "--trust" && i + 1 < argc)
        a.trust.push_back(argv[++i]);
      else if (arg == "--trust")
        usage_error("pack", "--trust needs a public key's file");
      else if (is_option(arg))
        usage_error("pack", "unknown option '" + arg + "'");
      else if (files.size() == 2)
        usage_error("pack", "unexpected argument '" + arg + "'");
      else
        files.push_back(arg);
    }
  // More than two files were refused in the loop, so here there are none or one, and the message
  // names what is still missing.
  if (files.size() != 2)
    usage_error("pack", files.empty() ? "the loader ELF file and the module list are needed"
                                      : "the module list is needed");
  if (a.out.empty())
    usage_error("pack", "-o IMAGE.bin is needed");
  a.loader = files[0];
  a.list = files[1];
  return a;
}

/* The one image file of "list" and "verify"; "--json" too where `json` is given. */
std::string image_operand(const char *command, int argc, char **argv, bool *json)
{
  std::string image;
  for (int i = 2; i < argc; ++i)
    {
      std::string arg = argv[i];
      // With a null `json`, "--json" falls through to the unknown options.
      if (json && arg == "--json")
        *json = true;
      else if (is_option(arg))
        usage_error(command, "unknown option '" + arg + "'");
      else if (!image.empty())
        usage_error(command, "unexpected argument '" + arg + "'");
      else
        image = arg;
    }
  if (image.empty())
    usage_error(command, "an image is needed");
  return image;
}

/* A command's option as its help names it: "--board NAME" takes the next
   word or "=NAME", "--gdb[=PORT]" only "=PORT", "--json" nothing. */
struct Option_form
{
  std::string name;
  enum Value
  {
    None,
    Word,
    Attached
  } value;
};

// Derives the forms from the help table, so a help term is also syntax: an option missing there is
// refused before the command's own parser sees it. The lookup's result is used unchecked, which
// holds because main has passed the name through is_command.
std::vector<Option_form> option_forms(const std::string &command)
{
  std::vector<Option_form> forms;
  for (const Help_item &item : find_help_command(command)->options)
    {
      // "--board NAME" is cut at the blank to "--board"; being shorter than the term, it takes a
      // Word. "--json" has no blank, both lengths agree, and the form is None. "--gdb[=PORT]" is
      // cut again at "[=" and becomes "--gdb", Attached.
      std::string first = item.term.substr(0, item.term.find(' '));
      size_t optional = first.find("[=");
      if (optional != std::string::npos)
        forms.push_back({ first.substr(0, optional), Option_form::Attached });
      else
        forms.push_back(
          { first, first.size() < item.term.size() ? Option_form::Word : Option_form::None });
    }
  return forms;
}

/*
 * The command line with every long option's "--name=value" as "--name
 * value", as GNU programs take both. An option the command does not know is
 * a misuse, with the nearest one named; so is a value for one that takes none.
 */
std::vector<std::string> split_option_values(const std::string &command, int argc, char **argv)
{
  std::vector<Option_form> forms = option_forms(command);
  std::vector<std::string> names;
  for (const Option_form &f : forms)
    names.push_back(f.name);
  // Program and command are copied unseen, which needs argc to be at least 2; main has checked
  // that.
  std::vector<std::string> args(argv, argv + 2);
  for (int i = 2; i < argc; ++i)
    {
      std::string arg = argv[i];
      if (!is_option(arg))
        {
          args.push_back(arg);
          continue;
        }
      // Only words with two dashes are split, and at the first '=' only: "--key=a=b" gives "--key"
      // and "a=b". Without a split `eq` is npos and the name is the whole word, so "-o=x" is
      // looked up as it stands and not found.
      size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
      std::string name = arg.substr(0, eq);
      auto form = std::find_if(forms.begin(), forms.end(),
                               [&](const Option_form &f) { return f.name == name; });
      if (form == forms.end())
        usage_error(command, "unknown option '" + name + "'" + did_you_mean(name, names));
      if (form->value == Option_form::None && eq != std::string::npos)
        usage_error(command, name + " takes no value");
      // An Attached option stays one word, so "--gdb=1234" reaches its command with the value
      // still in it.
      if (form->value != Option_form::Word)
        args.push_back(arg);
      else if (eq == std::string::npos)
        {
          args.push_back(arg);
          // Taking the value here keeps the loop from judging it as an option. At the end of the
          // line the option goes on alone, and the command's parser reports the missing value.
          if (i + 1 < argc)
            args.push_back(argv[++i]); // the value, whatever it looks like
        }
      else if (eq + 1 == arg.size())
        usage_error(command, name + " needs a value");
      else
        args.insert(args.end(), { name, arg.substr(eq + 1) });
    }
  return args;
}

bool has_kernel(const Module_list &list)
{
  for (const Module_entry &m : list.mods)
    if (m.role == Mod_info_flag_mod_kernel)
      return true;
  return false;
}

void add_trusted_keys(Attributes &attrs, const std::vector<std::string> &files);

// Runs in a fixed order: the checks need the loader, the list and the scanned payloads, and
// write_image comes only after they have passed. The attributes are taken from the loader before
// it is moved away.
int pack(int argc, char **argv)
{
  Pack_args a = pack_args(argc, argv);
  Loader_image loader = read_loader(a.loader);
  Module_list list = parse_module_list(a.list);
  if (!a.allow_no_kernel && !has_kernel(list))
    fail(a.list, "no kernel module: the loader would stop at once"
                 " (--allow-no-kernel packs such an image for tests)");

  std::vector<Pack_input> inputs = { { a.loader, "the loader ELF file" },
                                     { a.list, "the module list" } };
  for (const Module_entry &m : list.mods)
    inputs.push_back({ m.file, "the module of " + m.where });
  Output_file out(a.out, inputs);

  // The key is set up before the modules are digested, so a failure here comes before that work
  // and before any image bytes are written.
  std::optional<Signing_key> key;
  if (!a.sign.empty())
    key.emplace(a.sign);
  std::vector<Payload> payloads = scan_payloads(list);
  check_pack(list, payloads, loader, a.strict, std::cerr);
  Attributes attrs = image_attributes(loader);
  add_trusted_keys(attrs, a.trust);
  write_image(out, std::move(loader), list, payloads, std::move(attrs));
  if (key)
    {
      // The signature is made over the bytes written up to this point, and its record is appended
      // behind them. Anything else written must come before this call.
      Image_signature rec = key->sign_file(out.fd(), out.written());
      out.write(std::string_view(reinterpret_cast<const char *>(&rec), sizeof(rec)));
    }
  // Last on purpose: a failure thrown in any step above leaves the function without a commit.
  out.commit();
  return 0;
}

/* Trust records in the attribute block, in its ascending key order. */
void add_trusted_keys(Attributes &attrs, const std::vector<std::string> &files)
{
  std::vector<Public_key> keys;
  for (const std::string &f : files)
    {
      Public_key k = read_public_key(f);
      if (std::optional<std::string> why = key_unfit(k))
        fail(f, "a loader must not trust this key: " + *why);
      // Compares the keys themselves, not the file names, so two files holding the same key count
      // as a repeat.
      if (std::find(keys.begin(), keys.end(), k) != keys.end())
        fail(f, "this key is trusted twice");
      keys.push_back(k);
      attrs.emplace_back(IMAGE_ATTR_TRUST_KEY, key_hex(k));
    }
  // The new records were appended behind sorted ones and have to move to their place. They all
  // share one attribute name, and the stable sort keeps them in the order of the --trust options.
  std::stable_sort(attrs.begin(), attrs.end(),
                   [](const auto &x, const auto &y) { return x.first < y.first; });
}

int verify(int argc, char **argv)
{
  std::optional<Public_key> key;
  std::string image;
  for (int i = 2; i < argc; ++i)
    {
      std::string arg = argv[i];
      // A second --key fails the `!key` test and drops to the next branch, which tells a repeat
      // from a missing file name by whether a key is held.
      if (arg == "--key" && i + 1 < argc && !key)
        {
          key = read_public_key(argv[++i]);
          // The index has already moved on, so argv[i] in the message is the key's file.
          if (std::optional<std::string> why = key_unfit(*key))
            fail(argv[i], "no signature proves anything for this key: " + *why);
        }
      else if (arg == "--key")
        usage_error("verify", key ? "--key is given twice" : "--key needs the public key's file");
      else if (is_option(arg))
        usage_error("verify", "unknown option '" + arg + "'");
      else if (!image.empty())
        usage_error("verify", "unexpected argument '" + arg + "'");
      else
        image = arg;
    }
  if (image.empty())
    usage_error("verify", "an image is needed");
  return verify_image(image, std::cout, std::cerr, key);
}

int key_command(int argc, char **argv)
{
  // The count is tested first because argv[2] and argv[3] may be read only when there are four
  // words.
  if (argc != 4 || std::strcmp(argv[2], "new") != 0 || is_option(argv[3]))
    usage_error("key", "the one form is 'key new FILE'");
  std::string path = argv[3];
  Public_key pub = make_key_pair(path);
  std::cout << path << ": private key (only its owner may read it)\n"
            << path << ".pub: public key " << key_hex(pub) << "\n";
  return 0;
}

// Hands the words to the command and returns its exit status. A command needs a branch here as
// well as its place among the names is_command accepts, or it ends at the last line as unknown.
int run(int argc, char **argv)
{
  std::string cmd = argv[1];
  if (cmd == "pack")
    return pack(argc, argv);
  if (cmd == "list")
    {
      bool json = false;
      std::string image = image_operand("list", argc, argv, &json);
      return list_image(image, std::cout, json);
    }
  if (cmd == "verify")
    return verify(argc, argv);
  if (cmd == "key")
    return key_command(argc, argv);
  if (cmd == "plan")
    return run_plan(argc, argv);
  if (cmd == "run")
    return run_image(argc, argv);
  if (cmd == "send")
    return send_command(argc, argv);
  usage_error("", "unknown command '" + cmd + "'");
}

}

int main(int argc, char **argv)
{
  if (argc < 2)
    usage_error("", "a command is needed");
  std::string cmd = argv[1];
  if (is_help(argv[1]))
    {
      print_help(std::cout);
      return 0;
    }
  if (cmd == "--version" && argc == 2)
    {
      std::cout << "ignistart-image " IGNISTART_TOOL_VERSION " (image format version "
                << Image_info_version << ")\n";
      return 0;
    }
  if (cmd == "--version")
    usage_error("", "--version takes no arguments");
  // Must come before split_option_values, which looks up the command's options without a check of
  // its own.
  if (!is_command(cmd))
    {
      std::vector<std::string> commands;
      for (const Help_command &c : help_commands())
        commands.push_back(c.name);
      usage_error("", (is_option(cmd) ? "unknown option '" : "unknown command '") + cmd + "'"
                        + (cmd == "help" ? "; the help is 'ignistart-image --help'"
                                         : did_you_mean(cmd, commands)));
    }
  // Looks at the words before they are split or judged, so help wins over any misuse, and even
  // "pack -o --help" prints it.
  for (int i = 2; i < argc; ++i)
    if (is_help(argv[i]))
      {
        print_command_help(cmd, std::cout);
        return 0;
      }
  std::vector<std::string> args = split_option_values(cmd, argc, argv);
  std::vector<char *> arg_ptrs;
  // By reference, since the pointers must lead into the strings of `args` itself. `args` must not
  // change or go away while run uses them.
  for (std::string &a : args)
    arg_ptrs.push_back(a.data());
  // Ends the array as a real argv ends; the count passed to run leaves it out.
  arg_ptrs.push_back(nullptr);
  try
    {
      return run(static_cast<int>(args.size()), arg_ptrs.data());
    }
  catch (const Tool_error &e)
    {
      std::cerr << "ignistart-image: " << e.what() << "\n";
    }
  catch (const std::bad_alloc &)
    {
      std::cerr << "ignistart-image: out of memory\n";
    }
  // Reached only from the two handlers above, so a reported failure exits with 1.
  return 1;
}
