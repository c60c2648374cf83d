/*
 * Opens, reads and maps input files, and builds the image in a temporary file that commit()
 * renames over the destination. The temporary file's name and the flag that it exists are global,
 * because the signal handler needs them, so the code has room for one Output_file at a time. They
 * change only while Signals_held keeps the three cleanup signals off. Writes append, commit()
 * comes last, and without it the destructor removes the temporary file.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>

#include "error.h"
#include "files.h"

namespace {

std::string why(int err)
{
  return std::strerror(err);
}

/* The temporary file's name, for the signal handler: set while one exists. */
char tmp_name[PATH_MAX];
volatile sig_atomic_t tmp_exists = 0;

const int Cleanup_signals[] = { SIGINT, SIGTERM, SIGHUP };

void remove_tmp_and_die(int sig)
{
  if (tmp_exists)
    unlink(tmp_name);
  // With the default action back, raising the signal again makes the process die by it, so its
  // parent sees the true cause. The signal is blocked while the handler runs and takes effect when
  // it returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_cleanup()
{
  struct sigaction sa = {};
  sa.sa_handler = remove_tmp_and_die;
  // Each of the three signals blocks the others during the handler, so the cleanup is not
  // interrupted by a second one.
  sigemptyset(&sa.sa_mask);
  for (int s : Cleanup_signals)
    sigaddset(&sa.sa_mask, s);
  for (int s : Cleanup_signals)
    sigaction(s, &sa, nullptr);
}

/* Holds the cleanup signals off while the temporary file's name changes. */
struct Signals_held
{
  sigset_t old;
  Signals_held()
  {
    sigset_t set;
    sigemptyset(&set);
    for (int s : Cleanup_signals)
      sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~Signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

std::optional<File_id> file_id(const std::string &path, struct stat *st = nullptr)
{
  struct stat s;
  if (stat(path.c_str(), &s) != 0)
    return std::nullopt;
  if (st)
    *st = s;
  return File_id{ s.st_dev, s.st_ino };
}

}

Input_file::Input_file(const std::string &path, const std::string &where)
: _path(path), _where(where)
{
  _fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (_fd < 0)
    fail(where, "cannot read " + path + ": " + why(errno));
  struct stat st;
  if (fstat(_fd, &st) != 0)
    fail(where, "cannot read " + path + ": " + why(errno));
  // Opening a directory read-only succeeds, so the kind of file has to be tested separately.
  if (S_ISDIR(st.st_mode))
    fail(where, path + ": is a directory, not a file");
  if (!S_ISREG(st.st_mode))
    fail(where, path + ": not a regular file");
  _size = st.st_size;
}

Input_file::Input_file(Input_file &&o) noexcept
: _fd(o._fd), _size(o._size), _path(std::move(o._path)), _where(std::move(o._where))
{
  // Keeps the moved-from object's destructor from closing the descriptor that now belongs here.
  o._fd = -1;
}

Input_file::~Input_file()
{
  if (_fd >= 0)
    close(_fd);
}

std::string Input_file::read_at(uint64_t off, size_t len) const
{
  std::string b(len, '\0');
  size_t have = 0;
  while (have < len)
    {
      // pread leaves the file position alone, so calls may come in any order. One call may return
      // less than asked, hence the loop.
      ssize_t n = pread(_fd, b.data() + have, len - have, off + have);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        fail(_where, "cannot read " + _path + ": " + why(errno));
      if (n == 0)
        break;
      have += n;
    }
  b.resize(have);
  return b;
}

Mapped_file::Mapped_file(const std::string &path, const std::string &where)
{
  Input_file in(path, where);
  // mmap refuses a length of 0; an empty file stays an empty view, which the destructor does not
  // unmap.
  if (!in.size())
    return;
  if (in.size() > SIZE_MAX)
    fail(where, path + ": too large to map");
  void *p = mmap(nullptr, in.size(), PROT_READ, MAP_PRIVATE, in.fd(), 0);
  if (p == MAP_FAILED)
    fail(where, "cannot read " + path + ": " + why(errno));
  // The mapping stays valid after `in` closes its descriptor at the end of this constructor.
  _bytes = std::string_view(static_cast<const char *>(p), in.size());
}

Mapped_file::~Mapped_file()
{
  if (!_bytes.empty())
    munmap(const_cast<char *>(_bytes.data()), _bytes.size());
}

Output_file::Output_file(const std::string &path, const std::vector<Pack_input> &inputs)
: _path(path), _shown(path)
{
  std::error_code ec;
  // rename would replace the link itself, so the path is first resolved to the target.
  if (std::filesystem::is_symlink(path, ec))
    {
      std::filesystem::path target = std::filesystem::canonical(path, ec);
      if (!ec)
        _path = target.string();
    }

  struct stat st;
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a umask of
  // 022 a new image gets mode 0644.
  _mode = 0666 & ~[] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  if (auto out = file_id(_path, &st))
    {
      if (!S_ISREG(st.st_mode))
        fail(_shown, std::filesystem::is_directory(_path, ec)
                       ? "is a directory, not an image file"
                       : "exists and is not a regular file: not replaced");
      for (const Pack_input &in : inputs)
        if (file_id(in.path) == out)
          fail(_shown, "is " + in.what + ": the image would overwrite its own input");
      // An image that replaces a file keeps that file's permissions.
      _mode = st.st_mode & 07777;
    }

  std::filesystem::path dest(_path);
  std::string dir = dest.has_parent_path() ? dest.parent_path().string() : ".";
  // In the same directory because rename does not work across file systems: "out/boot.img" is
  // built as "out/.boot.img.XXXXXX", where mkostemp fills in the X's.
  std::string tmpl =
    (std::filesystem::path(dir) / ("." + dest.filename().string() + ".XXXXXX")).string();
  if (tmpl.size() >= sizeof(tmp_name))
    fail(_shown, "cannot write the image: the path is too long");

  install_cleanup();
  // Held across mkostemp and the flag, so the handler cannot run while a file exists that it does
  // not know of.
  Signals_held held;
  std::memcpy(tmp_name, tmpl.c_str(), tmpl.size() + 1);
  _fd = mkostemp(tmp_name, O_CLOEXEC);
  if (_fd < 0)
    fail(_shown, "cannot write the image: cannot create a file in " + dir + ": " + why(errno));
  tmp_exists = 1;
}

Output_file::~Output_file()
{
  if (_fd >= 0)
    close(_fd);
  Signals_held held;
  if (tmp_exists)
    unlink(tmp_name);
  tmp_exists = 0;
}

void Output_file::write_failed(int err)
{
  fail(_shown, "cannot write the image: " + why(err));
}

void Output_file::write(std::string_view bytes)
{
  while (!bytes.empty())
    {
      ssize_t n = ::write(_fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        write_failed(errno);
      bytes.remove_prefix(n);
      _written += n;
    }
}

void Output_file::zeros(uint64_t count)
{
  static const char zero[4096] = {};
  while (count)
    {
      size_t n = count < sizeof(zero) ? count : sizeof(zero);
      write(std::string_view(zero, n));
      count -= n;
    }
}

void Output_file::commit()
{
  // mkostemp creates the file for its owner alone; the mode worked out in the constructor is
  // applied here.
  if (fchmod(_fd, _mode) != 0)
    write_failed(errno);
  int fd = _fd;
  // Cleared before close, so that the destructor does not close the same number again if close
  // reports an error.
  _fd = -1;
  if (close(fd) != 0)
    write_failed(errno);
  Signals_held held;
  // On failure the flag is still set, and the destructor removes the temporary file.
  if (rename(tmp_name, _path.c_str()) != 0)
    write_failed(errno);
  tmp_exists = 0;
}
