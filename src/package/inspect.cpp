#include "package/inspect.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "crypto/bytes.h"
#include "crypto/digest_worker.h"
#include "crypto/digests.h"
#include "package/archive/archive_reader.h"
#include "package/package_file.h"
#include "platform/io_buffer.h"
#include "zemo_scramble/zemo_scramble.h"

namespace package {
namespace {

// The archive's four leading words; the header's length is the one at 12.
constexpr std::size_t kArchivePrefix = 16;

std::uint64_t archive_header_end(const std::uint8_t* prefix) {
  return kArchivePrefix + std::uint64_t{crypto::get_u32_le(prefix + 12)};
}

std::unexpected<std::string> read_failed(std::string text) { return std::unexpected("无法读取文件: " + text); }

std::expected<EntryTree, std::string> tree_of(std::span<const std::uint8_t> archive, std::string_view label) {
  auto header = read_asar_header(archive);
  if (!header) return std::unexpected(header.error());
  return build_entry_tree(*header, label);
}

// The restored archive's leading bytes, up to the end of its header when that lies within the
// archive as opened and the header is within the reader's limit; past either, read_asar_header's
// checks fail the same on the prefix alone.
struct HeaderKeeper {
  std::uint64_t archive_at_open = 0;
  std::vector<std::uint8_t> kept;
  std::uint64_t wanted = kArchivePrefix;
  bool out_of_memory = false;

  void take(std::span<const std::uint8_t> restored) {
    while (!restored.empty() && !out_of_memory && kept.size() < wanted) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - kept.size(), restored.size()));
      try {
        kept.insert(kept.end(), restored.begin(), restored.begin() + static_cast<std::ptrdiff_t>(n));
      } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past max_size
        out_of_memory = true;
        return;
      }
      restored = restored.subspan(n);
      if (kept.size() == kArchivePrefix) {
        const std::uint64_t end = archive_header_end(kept.data());
        if (end <= archive_at_open && end - kArchivePrefix <= header_length_limit()) wanted = end;
        try {
          kept.reserve(static_cast<std::size_t>(wanted));
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
        }
      }
    }
  }
};

// Past the front: the body of a scrambled package and its CRC-32, read piece by piece. Each
// piece is checked, restored and hashed in slices that stay in the cache; a piece is restored
// only up to 12 bytes (the CRC and a partial 8-byte group) short of what has been read, so its
// groups are whole whatever the file's end turns out to be.
std::expected<EntryTree, std::string> read_scrambled_tree(platform::FileReader& reader,
                                                         std::vector<std::uint8_t> front, std::string_view label,
                                                         std::size_t piece) {
  using zemo_scramble::kBodyAt;
  if (front[zemo_scramble::kVersionAt] != zemo_scramble::kVersion) {
    return std::unexpected(fmt::format("不支持的混淆版本: {}", front[zemo_scramble::kVersionAt]));
  }
  std::array<std::uint8_t, 32> digest{};
  std::copy_n(front.begin() + zemo_scramble::kDigestAt, digest.size(), digest.begin());
  const zemo_scramble::PieceScrambler scrambler(digest);

  constexpr std::size_t kHold = 12;
  constexpr std::size_t kSlice = std::size_t{256} << 10;
  constexpr std::uint64_t kHashThreadFrom = std::uint64_t{8} << 20;  // shorter files: no thread
  const std::size_t room = piece + 64;
  platform::IoBuffer buffer(room);
  std::size_t held = front.size() - kBodyAt;
  std::memcpy(buffer.data(), front.data() + kBodyAt, held);
  front = {};

  HeaderKeeper header;
  const std::uint64_t at_open = reader.size_at_open();
  header.archive_at_open = at_open >= zemo_scramble::kFrameOverhead ? at_open - zemo_scramble::kFrameOverhead : 0;
  std::uint32_t crc = zemo_scramble::crc32_piece({});
  // The digest is taken on a thread of its own: each restored slice is copied (from the cache)
  // into the worker's ring while this thread reads, checks and restores the next.
  auto hash = crypto::Sha256Worker::start(4, kSlice, at_open >= kHashThreadFrom);
  if (!hash) return std::unexpected(std::string(zemo_scramble::kOutOfMemory));
  std::uint64_t at = 0;  // the archive offset of buffer[0], a multiple of 32
  auto restore = [&](std::size_t count, std::uint64_t total) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(kSlice, count - done);
      const std::span<std::uint8_t> slice(buffer.data() + done, n);
      crc = zemo_scramble::crc32_more(crc, slice);
      scrambler.unscramble(at + done, total == 0 ? at + done + n : total, slice);
      std::memcpy((*hash)->next().data(), slice.data(), n);
      (*hash)->hand_over(n);
      header.take(slice);
      done += n;
    }
  };
  for (;;) {
    auto got = reader.read_full(std::span(buffer.data() + held, room - held));
    if (!got) return read_failed(std::move(got.error().text));
    const bool ended = *got < room - held;
    held += *got;
    if (ended) break;
    const std::size_t count = (held - kHold) / 32 * 32;
    restore(count, 0);
    std::memmove(buffer.data(), buffer.data() + count, held - count);
    held -= count;
    at += count;
  }
  // The file has ended: the last 4 bytes are the stored CRC-32.
  const std::size_t tail = held - zemo_scramble::kCrcSize;
  const std::uint32_t stored = crypto::get_u32_le(buffer.data() + tail);
  restore(tail, at + tail);
  if (crc != stored) return std::unexpected(std::string("混淆包校验失败"));
  if (header.out_of_memory) return std::unexpected(std::string(zemo_scramble::kOutOfMemory));
  if ((*hash)->finish() != digest) return std::unexpected(std::string("混淆包校验失败"));
  if (auto length = check_asar_header_length(header.kept, at + tail); !length) return std::unexpected(length.error());
  return tree_of(header.kept, label);
}

}  // namespace

std::expected<EntryTree, std::string> read_entry_tree(std::span<const std::uint8_t> file, std::string_view label) {
  // A plain archive is read where it lies; only a scrambled one needs a restored copy.
  if (!zemo_scramble::is_scrambled(file)) return tree_of(file, label);
  auto archive = zemo_scramble::unscramble_archive(file);
  if (!archive) return std::unexpected(archive.error());
  return tree_of(*archive, label);
}

std::expected<EntryTree, std::string> read_entry_tree(platform::FileReader& reader, std::vector<std::uint8_t> front,
                                                      std::string_view label, std::size_t piece) {
  if (front.size() < zemo_scramble::kBodyAt) {
    if (auto r = read_onto(reader, front, zemo_scramble::kBodyAt); !r) return read_failed(r.error());
  }
  if (!zemo_scramble::is_scrambled(front)) {
    // A plain archive: its header is all that is read. One that would end past the file fails
    // on the bytes at hand as it would on the whole file.
    if (front.size() < kArchivePrefix) return tree_of(front, label);
    const std::uint64_t end = archive_header_end(front.data());
    if (end <= reader.size_at_open() && end > front.size()) {
      // A header past the limit is refused on its length word, before it is read.
      if (auto length = check_asar_header_length(front, end); !length) return std::unexpected(length.error());
      if (auto r = read_onto(reader, front, static_cast<std::size_t>(end)); !r) return read_failed(r.error());
    }
    return tree_of(front, label);
  }
  piece = std::max<std::size_t>(piece, 64);
  const std::size_t first = zemo_scramble::kBodyAt + piece;
  if (front.size() < first) {
    if (auto r = read_onto(reader, front, first); !r) return read_failed(r.error());
    if (front.size() < first) return read_entry_tree(std::span<const std::uint8_t>(front), label);
  }
  return read_scrambled_tree(reader, std::move(front), label, piece);
}

std::expected<InspectResult, std::string> inspect_zemo(std::string_view path) {
  auto reader = open_package_file(path);
  if (!reader) return std::unexpected(reader.error());
  const std::string label = package_label(path);
  auto tree = read_entry_tree(*reader, {}, label);
  if (!tree) return std::unexpected(tree.error());
  InspectResult result;
  result.archive_path = std::string(path);
  result.label = label;
  result.file_count = tree->file_count;
  result.symlink_count = tree->symlink_count;
  result.total_bytes = tree->total_bytes;
  result.root = std::move(tree->root);
  return result;
}

}  // namespace package
