#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "error.h"
#include "plan_runner.h"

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
  return (self.parent_path().parent_path() / "libexec" / "ignistart" / "ignistart-plan").string();
}

/*
 * The board's log from the banner's end: everything behind the build line.
 * Output that never reaches a banner (a stop before it) is passed on whole.
 */
class Banner_filter
{
public:
  void feed(const char *data, size_t len)
  {
    if (_past_banner)
      {
        std::cout.write(data, len);
        return;
      }
    _held.append(data, len);
    size_t build = _held.find("\n  Build: ");
    if (build == std::string::npos)
      return;
    size_t eol = _held.find('\n', build + 1);
    if (eol == std::string::npos)
      return;
    _past_banner = true;
    std::cout << _held.substr(eol + 1);
    _held.clear();
  }

  void end() { std::cout << _held << std::flush; }

private:
  bool _past_banner = false;
  std::string _held;
};

}

int run_plan(int argc, char **argv)
{
  std::string helper = helper_path();
  std::vector<char *> args{ helper.data() };
  for (int i = 2; i < argc; ++i)
    args.push_back(argv[i]);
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
      _exit(1);
    }
  close(fds[1]);

  Banner_filter filter;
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
    return WEXITSTATUS(status);
  std::cerr << "ignistart-image: plan: the plan helper ended with signal " << WTERMSIG(status)
            << "\n";
  return 1;
}
