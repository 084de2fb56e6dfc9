/*
 * Makes a named pipe through mkfifo; a path that already exists aborts too.
 */
#include "support/fifo.h"

#include <cstdlib>

#include <sys/stat.h>

namespace support {

std::filesystem::path make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
  return path;
}

}  // namespace support
