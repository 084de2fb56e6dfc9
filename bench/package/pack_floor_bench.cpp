// The packing yardstick: what any packer of the tree must at least do, done plainly in one
// thread. Every file is read once into one reused buffer and hashed with SHA-256, all the bytes
// are hashed once more as one stream, and they are written once to one file, which is flushed to
// disk and put in place as the packer's output is. Not a packer: no header, no scrambling; only
// the floor.
//
//   pack_floor_bench TREE OUTPUT     prints seconds and bytes on one line
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/digests.h"
#include "platform/file_read.h"
#include "platform/file_write.h"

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

  auto out = platform::AtomicFileWriter::create(argv[2]);
  if (!out) return 1;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  crypto::Sha256Stream all;
  std::uint64_t bytes = 0;
  for (const auto& file : files) {
    auto in = platform::FileReader::open(file);
    if (!in) return 1;
    crypto::Sha256Stream one;
    for (;;) {
      const auto n = in->read_some(buffer);
      if (!n) return 1;
      if (*n == 0) break;
      const crypto::ByteView piece(buffer.data(), *n);
      one.update(piece);
      all.update(piece);
      if (!out->append(piece)) return 1;
      bytes += *n;
    }
    (void)one.finish();
  }
  (void)all.finish();
  if (!out->commit()) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%.3f %llu\n", seconds, static_cast<unsigned long long>(bytes));
  return 0;
}
