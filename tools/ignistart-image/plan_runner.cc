/*
 * Runs the separate program ignistart-plan on one image and turns what it reports into the output
 * the user asked for. run_plan checks the arguments, hands the helper its own options and keeps
 * --json and --svg for itself. The child's stdout comes back over a pipe through Banner_filter.
 * Its facts come back in a temporary file, named to it with --facts, which write_outputs reads
 * after the child has exited. The helper's exit status becomes the result of run_plan.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "boards.h"
#include "cli.h"
#include "error.h"
#include "plan_facts.h"
#include "plan_runner.h"
#include "suggest.h"

namespace {

/*
 * The helper is built beside this program; an installed tool finds it in
 * PREFIX/libexec/ignistart/, seen from PREFIX/bin/.
 */
std::string helper_path()
{
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    fail("plan", "cannot find this program's directory");
  std::filesystem::path beside = self.parent_path() / "ignistart-plan";
  if (std::filesystem::exists(beside, ec))
    return beside.string();
  // Example: /usr/bin/ignistart-image gives /usr/libexec/ignistart/ignistart-plan. Its existence
  // is not tested here; a missing helper shows up as the execv error in the child.
  return (self.parent_path().parent_path() / "libexec" / "ignistart" / "ignistart-plan").string();
}

/*
 * The board's log from the banner's end: everything behind the build line.
 * Output that never reaches a banner (a stop before it) is passed on whole.
 */
class Banner_filter
{
public:
  explicit Banner_filter(bool quiet) : _quiet(quiet) {}

  // A read can cut the text anywhere, so it is collected until the marker and the end of its line
  // are both there. The chunks "\n  Bu" and "ild: x\nRAM" print "RAM"; later data passes straight
  // through.
  void feed(const char *data, size_t len)
  {
    if (_quiet)
      return;
    if (_past_banner)
      {
        std::cout.write(data, len);
        return;
      }
    _held.append(data, len);
    size_t build = _held.find("\n  Build: ");
    if (build == std::string::npos)
      return;
    // The marker itself starts with a newline, so the search begins one character behind it.
    size_t eol = _held.find('\n', build + 1);
    if (eol == std::string::npos)
      return;
    _past_banner = true;
    std::cout << _held.substr(eol + 1);
    _held.clear();
  }

  // _held is empty after a banner and in quiet mode, so text appears here only when no complete
  // build line came.
  void end() { std::cout << _held << std::flush; }

private:
  bool _quiet;
  bool _past_banner = false;
  std::string _held;
};

/* What the tool makes of the helper's facts: JSON on stdout, an SVG file, or both. */
struct Outputs
{
  bool json = false;
  std::string svg;
  bool wanted() const { return json || !svg.empty(); }
};

/* A file for the helper's facts, removed when the plan is done. */
class Facts_file
{
public:
  Facts_file()
  {
    const char *tmp = std::getenv("TMPDIR");
    _path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ignistart-plan-XXXXXX";
    // mkstemp replaces the X's in _path itself, so path() names the file it created.
    int fd = mkstemp(_path.data());
    if (fd < 0)
      fail("plan", "cannot create a temporary file in " + _path.substr(0, _path.rfind('/')));
    close(fd);
  }
  ~Facts_file() { unlink(_path.c_str()); }
  const std::string &path() const { return _path; }

private:
  std::string _path;
};

void write_outputs(const Outputs &o, const std::string &facts_path, const std::string &image)
{
  std::optional<Plan_facts> facts = read_plan_facts(facts_path);
  if (!facts)
    return;
  facts->image = image_summary(image);
  if (o.json)
    print_plan_json(*facts, std::cout);
  if (o.svg.empty())
    return;
  std::ofstream svg(o.svg, std::ios::binary | std::ios::trunc);
  if (svg)
    write_plan_svg(*facts, svg);
  // A stream that failed to open still fails here, so this one test covers opening and writing.
  if (!svg.flush())
    fail(o.svg, "cannot write the memory map");
}

}

int run_plan(int argc, char **argv)
{
  std::string helper = helper_path();
  std::vector<char *> args{ helper.data() };
  Outputs outputs;
  std::string image;
  bool board = false;
  for (int i = 2; i < argc; ++i)
    {
      std::string arg = argv[i];
      bool has_value = i + 1 < argc;
      if (arg == "--json")
        {
          outputs.json = true;
          continue;
        }
      if (arg == "--svg" && has_value && outputs.svg.empty())
        {
          outputs.svg = argv[++i];
          continue;
        }
      bool helper_option = arg == "--board" || arg == "--ram" || arg == "--entry" || arg == "--dtb"
                           || arg == "--dtb-addr";
      // Has to precede the checks below, which read argv[i + 1].
      if ((helper_option || arg == "--svg") && !has_value)
        usage_error("plan", arg + " needs a value");
      if (arg == "--svg")
        usage_error("plan", "--svg is given twice");
      if (arg == "--board" && !find_plan_board(argv[i + 1]))
        usage_error("plan", unknown_board(argv[i + 1], false));
      if (arg == "--entry" && std::strcmp(argv[i + 1], "svc") && std::strcmp(argv[i + 1], "hyp"))
        usage_error("plan", "--entry takes svc or hyp");
      if (helper_option)
        {
          board = board || arg == "--board";
          args.push_back(argv[i]);
          args.push_back(argv[++i]);
        }
      else if (!arg.empty() && arg[0] == '-')
        usage_error("plan", "unknown option '" + arg + "'");
      else if (!image.empty())
        usage_error("plan", "unexpected argument '" + arg + "'");
      else
        {
          image = arg;
          args.push_back(argv[i]);
        }
    }
  if (image.empty() || !board)
    usage_error("plan", image.empty() ? "an image is needed" : "--board is needed");
  std::optional<Facts_file> facts;
  std::string facts_opt = "--facts";
  if (outputs.wanted())
    {
      facts.emplace();
      args.push_back(facts_opt.data());
      // args holds bare pointers, so helper, facts_opt and facts must stay alive and unchanged
      // until execv.
      args.push_back(const_cast<char *>(facts->path().c_str()));
    }
  args.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0)
    fail("plan", "cannot create a pipe");
  std::cout.flush();
  pid_t pid = fork();
  if (pid < 0)
    fail("plan", "cannot start " + helper);
  if (pid == 0)
    {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execv(helper.c_str(), args.data());
      std::fprintf(stderr, "ignistart-image: plan: cannot run %s: %s\n", helper.c_str(),
                   std::strerror(errno));
      // _exit leaves alone the stream buffers and exit handlers copied from the parent. The parent
      // passes this 1 on like a status of the helper's own.
      _exit(1);
    }
  // While the parent holds a write end, read cannot return 0 and the loop below would not end.
  close(fds[1]);

  // With --json, stdout carries the JSON alone. The log is still read, or a full pipe would block
  // the helper.
  Banner_filter filter(outputs.json);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) != 0)
    if (n > 0)
      filter.feed(buf, n);
    else if (errno != EINTR)
      break;
  close(fds[0]);
  filter.end();

  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      fail("plan", "lost the plan helper");
  if (WIFEXITED(status))
    {
      // Not tied to status 0: a boot that stopped has facts to show too.
      if (facts)
        write_outputs(outputs, facts->path(), image);
      return WEXITSTATUS(status);
    }
  std::cerr << "ignistart-image: plan: the plan helper ended with signal " << WTERMSIG(status)
            << "\n";
  return 1;
}
