/*
 * The image tool's `list` and `verify` on arbitrary image bytes. Both must
 * end in a listing, a verdict or the tool's error, never in another
 * exception or a sanitizer report; an image that verifies must also list.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "error.h"
#include "image_reader.h"

namespace {

std::string image_path;

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  const char *dir = std::getenv("TMPDIR");
  image_path = std::string(dir ? dir : "/tmp") + "/fuzz-image-" + std::to_string(getpid()) + ".bin";
  std::atexit([] { unlink(image_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (FILE *f = std::fopen(image_path.c_str(), "wb"))
    {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
  else
    std::abort();

  std::ostringstream out, err;
  int verdict = verify_image(image_path, out, err);
  bool listed = false;
  try
    {
      listed = list_image(image_path, out) == 0;
    }
  catch (const Tool_error &)
    {}
  if (verdict == 0 && !listed)
    std::abort();
  if ((verdict == 0) != err.str().empty())
    std::abort();
  return 0;
}
