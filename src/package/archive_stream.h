#pragma once
// Packing without holding the archive: the files are read once for their sizes and digests
// (several at a time), the header is made from those, and the archive's bytes are then produced
// in order by reading the files again, as often as a caller needs them, through a reused buffer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/digests.h"
#include "package/archive/archive_writer.h"
#include "package/pack_web.h"
#include "platform/file_read.h"
#include "platform/io_buffer.h"

namespace package {

struct PlannedArchive {
  ArchiveWriter writer;              // the entries, without their data
  std::vector<std::uint8_t> front;   // the size fields and the header: the archive's first bytes
  std::vector<std::filesystem::path> files;  // the data's sources, in archive order
  std::vector<std::uint64_t> sizes;          // their sizes when they were read
  std::vector<crypto::Sha256> digests;       // and their whole content's SHA-256, as in the header
  std::uint64_t packed_count = 0;
  std::uint64_t unpacked_count = 0;
  std::uint64_t total_bytes = 0;

  std::uint64_t length() const { return front.size() + writer.data_size; }
};

// build_archive without the data: the same entries, header, counts and failures (the first
// failing file in list order wins, with the same texts), the files read on up to `threads`
// threads (0: one per core, at most 8).
std::expected<PlannedArchive, std::string> plan_archive(const std::vector<std::filesystem::path>& files,
                                                        const std::filesystem::path& source,
                                                        const std::filesystem::path& canonical_source,
                                                        const std::optional<GlobSet>& matcher,
                                                        const ArchiveTexts& texts = {}, unsigned threads = 0);

// The text that fills `read_failed` when a file is not the size or the content it was when
// planned.
inline constexpr std::string_view kFileChanged = "the file changed while it was packed";

class FileDigestCheck;

// The planned archive's bytes from the first on: each call fills the buffer unless the archive
// ends first and gives the count. A file that cannot be opened again fails with `open_failed`,
// a failed read with `read_failed`, a file now shorter or longer than planned, or whose bytes
// are not those its digest was taken of, with `read_failed` and kFileChanged; the quoted path
// first in each. A changed content can be found after some of the file's bytes were given, but
// always before the archive's last bytes are: the call that would end the archive fails instead,
// so a caller that writes the archive out and keeps it only once whole never keeps a lie.
class ArchiveBytes {
 public:
  ArchiveBytes(const PlannedArchive& plan, const ArchiveTexts& texts);
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;
  ~ArchiveBytes();
  std::expected<std::size_t, std::string> operator()(std::span<std::uint8_t> into);

 private:
  std::expected<std::size_t, std::string> next(std::span<std::uint8_t> into);
  std::expected<std::size_t, std::string> from_files(std::span<std::uint8_t> into);
  std::string changed(std::size_t file) const;

  const PlannedArchive* plan_;
  ArchiveTexts texts_;
  std::unique_ptr<FileDigestCheck> check_;
  std::uint64_t given_ = 0;
  std::size_t front_done_ = 0;
  std::size_t file_ = 0;
  std::uint64_t file_left_ = 0;
  std::optional<platform::FileReader> reader_;
};

// Helpers of the parallel steps. `count` buffers of `size` bytes, fewer (down to none) when
// memory is short; `work(worker, i)` for every i below `count` on up to `threads` threads, the
// calling one included, `worker` (below `threads`) telling them apart; fewer threads when the
// system has no more; the threads a run uses by default (one per core, at most 8).
std::vector<std::unique_ptr<platform::IoBuffer>> make_buffers(unsigned count, std::size_t size);
void for_each_index(std::size_t count, unsigned threads, const std::function<void(unsigned, std::size_t)>& work);
unsigned worker_count();

// Test seam: while set, called once a run has planned its archive and before each pass that reads
// the files again (a test changes a file there). Not for use outside tests; not thread-safe.
void set_between_passes_hook_for_testing(std::function<void()> hook);
void run_between_passes_hook();

}  // namespace package
