/* The tool's files: inputs read in chunks or mapped, and the image written
   beside its destination and renamed over it. */
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A regular file opened for reading; `where` names it in errors.
class Input_file
{
public:
  Input_file(const std::string &path, const std::string &where);
  ~Input_file();
  Input_file(Input_file &&o) noexcept;
  Input_file(const Input_file &) = delete;
  Input_file &operator=(const Input_file &) = delete;
  Input_file &operator=(Input_file &&) = delete;

  uint64_t size() const { return _size; }
  const std::string &path() const { return _path; }
  int fd() const { return _fd; }

  /// Up to `len` bytes from `off`; fewer only at the end of the file.
  std::string read_at(uint64_t off, size_t len) const;

  /// Calls `chunk(std::string_view)` for the whole file, front to back.
  template <typename F>
  void each_chunk(F &&chunk) const
  {
    for (uint64_t off = 0;;)
      {
        std::string b = read_at(off, Chunk);
        if (b.empty())
          return;
        off += b.size();
        chunk(std::string_view(b));
      }
  }

  enum : size_t
  {
    Chunk = 1 << 20
  };

private:
  int _fd = -1;
  uint64_t _size = 0;
  std::string _path, _where;
};

/// A whole file mapped read-only: a view without a copy in memory.
class Mapped_file
{
public:
  Mapped_file(const std::string &path, const std::string &where);
  ~Mapped_file();
  Mapped_file(const Mapped_file &) = delete;
  Mapped_file &operator=(const Mapped_file &) = delete;

  std::string_view bytes() const { return _bytes; }

private:
  std::string_view _bytes;
};

/// The file's identity (device and inode), to tell whether two paths name one file.
struct File_id
{
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const File_id &) const = default;
};

/// A file that the image must not replace, and what it is to the pack.
struct Pack_input
{
  std::string path, what;
};

/*
 * The image under construction: a temporary file created exclusively in the
 * destination's directory, renamed over the destination by commit(). An
 * image that is not committed, or a run ended by SIGINT, SIGTERM or SIGHUP,
 * leaves no file behind. A destination that is a symbolic link has its
 * target replaced; one that is not a regular file, or is one of `inputs`,
 * is refused before anything is written.
 */
class Output_file
{
public:
  Output_file(const std::string &path, const std::vector<Pack_input> &inputs);
  ~Output_file();
  Output_file(const Output_file &) = delete;
  Output_file &operator=(const Output_file &) = delete;

  void write(std::string_view bytes);
  void zeros(uint64_t count);
  uint64_t written() const { return _written; }
  /// The temporary file, open for reading and writing (to sign what was written).
  int fd() const { return _fd; }
  void commit();

private:
  [[noreturn]] void write_failed(int err);

  std::string _path;  ///< the destination, symbolic links resolved
  std::string _shown; ///< the destination as given, for messages
  int _fd = -1;
  mode_t _mode = 0;
  uint64_t _written = 0;
};
