// The packing yardstick: what any packer of the tree must at least do, done plainly in one
// thread. Every file is read once into one reused buffer and hashed with SHA-256, all the bytes
// are hashed once more as one stream, and they are written once to one file, which is flushed to
// disk as the packer's output is. Not a packer: no header, no scrambling; only the floor.
//
//   pack_floor_bench TREE OUTPUT     prints seconds and bytes on one line
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/digests.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pack_floor_bench TREE OUTPUT\n");
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1]))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  crypto::Sha256Stream all;
  std::uint64_t bytes = 0;
  for (const auto& file : files) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    crypto::Sha256Stream one;
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0) return 1;
      if (n == 0) break;
      const crypto::ByteView piece(buffer.data(), static_cast<std::size_t>(n));
      one.update(piece);
      all.update(piece);
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) return 1;
      bytes += static_cast<std::uint64_t>(n);
    }
    (void)one.finish();
    ::close(in);
  }
  (void)all.finish();
  if (::fsync(out) != 0 || ::close(out) != 0) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%.3f %llu\n", seconds, static_cast<unsigned long long>(bytes));
  return 0;
}
