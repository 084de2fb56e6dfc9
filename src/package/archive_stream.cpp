#include "package/archive_stream.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "crypto/digests.h"
#include "package/file_digest_check.h"
#include "platform/file_status.h"
#include "platform/io_buffer.h"
#include "text/path_text.h"

namespace package {
namespace {

// One read per small file and a few per large one; each thread has its own.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

std::function<void()>& between_passes_hook() {
  static std::function<void()> hook;
  return hook;
}

// The texts are the program's own constants; a broken one still gives a readable message.
std::string fill(std::string_view pattern, const std::string& path, const std::string& detail) {
  try {
    return fmt::format(fmt::runtime(pattern), path, detail);
  } catch (const fmt::format_error&) {
    return std::string(pattern) + ": " + path + ": " + detail;
  }
}

struct FileDigests {
  std::uint64_t size = 0;
  crypto::Sha256 whole{};
  FileIntegrity integrity;
};

// One file's size and integrity digests, read once through `buffer`: the whole-file digest and,
// for a file of more than one block, one per block (a smaller file's only block digest is its
// whole digest, as file_integrity has it).
std::expected<FileDigests, std::string> digest_file(const std::filesystem::path& path, platform::IoBuffer& buffer,
                                                    const ArchiveTexts& texts) {
  for (bool blocks_too = false;; blocks_too = true) {
    auto reader = platform::FileReader::open(path);
    if (!reader) return std::unexpected(fill(texts.open_failed, text::quoted_path(path), reader.error().text));
    blocks_too = blocks_too || reader->size_at_open() > kIntegrityBlockSize;
    crypto::Sha256Stream whole;
    std::optional<crypto::Sha256Stream> block;
    std::uint64_t in_block = 0;
    FileDigests out;
    for (;;) {
      auto got = reader->read_full(buffer.span());
      if (!got) return std::unexpected(fill(texts.read_failed, text::quoted_path(path), got.error().text));
      const crypto::ByteView piece(buffer.data(), *got);
      whole.update(piece);
      if (blocks_too) {
        for (std::size_t at = 0; at < piece.size();) {
          if (!block) block.emplace();
          const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size() - at, kIntegrityBlockSize - in_block));
          block->update(piece.subspan(at, part));
          at += part;
          in_block += part;
          if (in_block == kIntegrityBlockSize) {
            out.integrity.blocks.push_back(crypto::hex_lower(block->finish()));
            block.reset();
            in_block = 0;
          }
        }
      }
      out.size += *got;
      if (*got < buffer.size()) break;
    }
    // A file that was small when opened and grew past one block: read again for the blocks.
    if (!blocks_too && out.size > kIntegrityBlockSize) continue;
    out.whole = whole.finish();
    out.integrity.hash = crypto::hex_lower(out.whole);
    if (out.size == 0) {
      out.integrity.blocks.clear();
    } else if (out.size <= kIntegrityBlockSize) {
      out.integrity.blocks.assign(1, out.integrity.hash);
    } else if (block) {
      out.integrity.blocks.push_back(crypto::hex_lower(block->finish()));
    }
    return out;
  }
}

std::string fill_one(std::string_view pattern, const std::string& detail) {
  try {
    return fmt::format(fmt::runtime(pattern), detail);
  } catch (const fmt::format_error&) {
    return std::string(pattern) + ": " + detail;
  }
}

}  // namespace

std::vector<std::unique_ptr<platform::IoBuffer>> make_buffers(unsigned count, std::size_t size) {
  std::vector<std::unique_ptr<platform::IoBuffer>> buffers;
  try {
    buffers.reserve(count);
    while (buffers.size() < count) buffers.push_back(std::make_unique<platform::IoBuffer>(size));
  } catch (const std::bad_alloc&) {
  }
  return buffers;
}

void for_each_index(std::size_t count, unsigned threads, const std::function<void(unsigned, std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&](unsigned worker) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(worker, i);
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run, t);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  run(0);
  for (auto& helper : helpers) helper.join();
}

unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

void set_between_passes_hook_for_testing(std::function<void()> hook) { between_passes_hook() = std::move(hook); }

void run_between_passes_hook() {
  if (const auto& hook = between_passes_hook(); hook) hook();
}

namespace {

// How far the files must be read: to the first one whose relative path fails, or whose entry
// takes the header past its limit (by the sizes the files have now), both included; else all of
// them. The names of the entries up to there, in order.
struct ReadingPlan {
  std::size_t end = 0;
  std::vector<std::string> names;
};

ReadingPlan plan_reading(const std::vector<std::filesystem::path>& files, const std::filesystem::path& source,
                         const std::filesystem::path& canonical_source, const std::optional<GlobSet>& matcher) {
  ReadingPlan plan;
  plan.names.reserve(files.size());
  HeaderMeasure measure;
  const std::uint64_t limit = header_length_limit();
  for (; plan.end < files.size();) {
    auto relative = relative_entry_path(files[plan.end], source, canonical_source);
    ++plan.end;
    if (!relative) break;
    plan.names.push_back(archive_entry_name(*relative));
    const std::string& name = plan.names.back();
    // A file that cannot be looked at counts as empty here; its read fails with its own text.
    auto status = platform::file_status(files[plan.end - 1], true);
    const std::uint64_t size = status ? status->size : 0;
    if (measure_header_entry(measure, name, size, matcher && glob_set_matches(*matcher, name)) > limit) break;
  }
  return plan;
}

}  // namespace

std::expected<PlannedArchive, std::string> plan_archive(const std::vector<std::filesystem::path>& files,
                                                        const std::filesystem::path& source,
                                                        const std::filesystem::path& canonical_source,
                                                        const std::optional<GlobSet>& matcher,
                                                        const ArchiveTexts& texts, unsigned threads) {
  if (threads == 0) threads = worker_count();
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files.size(), 1)));

  // Files are read, several at a time, only as far as the header can go: a tree whose header
  // would pass its limit is refused at the entry that passes it, not after every file was read.
  // The entries are then added in list order, so the first failure in that order wins as when
  // each file is read just before it is added. Should the files have grown or shrunk since they
  // were looked at, and the header end up within its limit after all, the rest are read then.
  ReadingPlan reading = plan_reading(files, source, canonical_source, matcher);
  std::vector<std::expected<FileDigests, std::string>> digests(files.size(), std::unexpected(std::string()));
  auto buffers = make_buffers(threads, kReadSize);  // one per thread; fewer threads when memory is short
  if (buffers.empty()) return std::unexpected(fill_one(texts.add_failed, std::string(kOutOfMemory)));
  const auto read_files = [&](std::size_t begin, std::size_t end) {
    std::atomic<bool> out_of_memory{false};
    for_each_index(end - begin, static_cast<unsigned>(buffers.size()), [&](unsigned worker, std::size_t i) {
      try {
        digests[begin + i] = digest_file(files[begin + i], *buffers[worker], texts);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    });
    return !out_of_memory;
  };

  PlannedArchive plan;
  plan.files.reserve(reading.end);
  plan.sizes.reserve(reading.end);
  plan.digests.reserve(reading.end);
  for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, reading.end}, {reading.end, files.size()}}) {
    if (begin == end) continue;
    if (!read_files(begin, end)) return std::unexpected(fill_one(texts.add_failed, std::string(kOutOfMemory)));
    for (std::size_t i = begin; i < end; ++i) {
      const auto& file = files[i];
      std::string name;
      if (i < reading.names.size()) {
        name = std::move(reading.names[i]);
      } else {
        auto relative = relative_entry_path(file, source, canonical_source);
        if (!relative) return std::unexpected(relative.error());
        name = archive_entry_name(*relative);
      }
      const bool executable = matcher && glob_set_matches(*matcher, name);
      if (!digests[i]) return std::unexpected(digests[i].error());
      const std::uint64_t size = digests[i]->size;
      const crypto::Sha256 whole = digests[i]->whole;
      if (auto added = add_archive_entry(plan.writer, name, size, std::move(digests[i]->integrity), executable); !added) {
        return std::unexpected(fill_one(texts.add_failed, added.error()));
      }
      plan.files.push_back(file);
      plan.sizes.push_back(size);
      plan.digests.push_back(whole);
      plan.total_bytes += size;
      plan.packed_count += 1;
      if (executable) plan.unpacked_count += 1;
    }
  }
  buffers.clear();
  auto front = archive_front(plan.writer);
  if (!front) return std::unexpected(fill_one(texts.finish_failed, front.error()));
  plan.front = std::move(*front);
  return plan;
}

// Archives shorter than this are checked on the caller's thread: a thread would not repay itself.
constexpr std::uint64_t kCheckThreadFrom = std::uint64_t{4} << 20;

ArchiveBytes::ArchiveBytes(const PlannedArchive& plan, const ArchiveTexts& texts)
    : plan_(&plan),
      texts_(texts),
      check_(std::make_unique<FileDigestCheck>(plan.digests, plan.writer.data_size >= kCheckThreadFrom)) {}

ArchiveBytes::~ArchiveBytes() = default;

std::string ArchiveBytes::changed(std::size_t file) const {
  return fill(texts_.read_failed, text::quoted_path(plan_->files[file]), std::string(kFileChanged));
}

std::expected<std::size_t, std::string> ArchiveBytes::operator()(std::span<std::uint8_t> into) {
  if (auto bad = check_->mismatch()) return std::unexpected(changed(*bad));
  auto more = next(into);
  if (!more) return more;
  given_ += *more;
  // The archive's last bytes go out only once every file's bytes were found to be the planned ones.
  if (*more != 0 && given_ == plan_->length()) {
    if (auto bad = check_->finish()) return std::unexpected(changed(*bad));
  }
  return more;
}

std::expected<std::size_t, std::string> ArchiveBytes::next(std::span<std::uint8_t> into) {
  std::size_t done = 0;
  if (front_done_ < plan_->front.size()) {
    const std::size_t n = std::min(into.size(), plan_->front.size() - front_done_);
    std::copy_n(plan_->front.data() + front_done_, n, into.data());
    front_done_ += n;
    done = n;
  }
  if (done == into.size()) return done;
  auto more = from_files(into.subspan(done));
  if (!more) return more;
  return done + *more;
}

std::expected<std::size_t, std::string> ArchiveBytes::from_files(std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size() && file_ < plan_->files.size()) {
    const auto& path = plan_->files[file_];
    if (!reader_) {
      auto opened = platform::FileReader::open(path);
      if (!opened) return std::unexpected(fill(texts_.open_failed, text::quoted_path(path), opened.error().text));
      reader_.emplace(std::move(*opened));
      file_left_ = plan_->sizes[file_];
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size() - done, file_left_));
    auto got = reader_->read_full(into.subspan(done, want));
    if (!got) return std::unexpected(fill(texts_.read_failed, text::quoted_path(path), got.error().text));
    if (*got != want) return std::unexpected(fill(texts_.read_failed, text::quoted_path(path), std::string(kFileChanged)));
    file_left_ -= want;
    check_->feed(file_, std::span<const std::uint8_t>(into.data() + done, want), file_left_ == 0);
    done += want;
    if (file_left_ == 0) {
      // The planned size must still be the whole file: the header describes no more bytes.
      std::uint8_t past_end = 0;
      auto extra = reader_->read_some(std::span(&past_end, 1));
      if (!extra) return std::unexpected(fill(texts_.read_failed, text::quoted_path(path), extra.error().text));
      if (*extra != 0) return std::unexpected(fill(texts_.read_failed, text::quoted_path(path), std::string(kFileChanged)));
      reader_.reset();
      ++file_;
    }
  }
  return done;
}

}  // namespace package
