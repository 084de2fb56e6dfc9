/*
 * Turns the bytes of a downloaded Windows update into an installer file on disk and returns its
 * path. Bytes recognized as a ZIP archive are unpacked into the folder, while other accepted bytes
 * are written there as a single executable. Unpacking finds the end record, walks the central
 * directory and, for each file entry, checks name, position and sizes before inflating, then the
 * CRC before writing. Reads of header fields go through a bounds-checked reader, so a truncated
 * archive becomes an error text. Files written before a later entry fails stay in the folder.
 */
#include "shell/updater/update_archive.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "crypto/bytes.h"
#include "platform/file_write.h"
#include "shell/updater/updater.h"
#include "text/ascii.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Compared with values read as little-endian, so this one stands in the file as the bytes 50 4B 05
// 06.
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// Bounds the sum of the sizes declared by all file entries together, not each one.
constexpr std::uint64_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::optional<std::uint32_t> u32(std::size_t at) const {
    // The first test keeps the subtraction from wrapping around. With 100 bytes, offset 96 can be
    // read and offset 97 gives nothing.
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    return crypto::get_u32_le(bytes.data() + at);
  }
  std::optional<std::uint16_t> u16(std::size_t at) const {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return crypto::get_u16_le(bytes.data() + at);
  }
};

std::unexpected<std::string> broken(std::string_view why) {
  return std::unexpected(fmt::format("the update archive is damaged: {}", why));
}

// A relative path of plain names ("a/b.exe"); "\" counts as a separator too.
std::optional<fs::path> safe_relative(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  // Refusing a colon keeps out drive letters such as "C:", and a leading slash would make the path
  // absolute and drop the target folder when joined.
  if (name.empty() || name.front() == '/' || name.find(':') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  fs::path path;
  std::size_t start = 0;
  // Runs once more when the name ends in a slash; the empty part this yields is skipped.
  // "a//./b.exe" becomes a/b.exe, while any ".." part refuses the whole name.
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") path /= part;
    start = end + 1;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

// Deflate's best ratio is 1032 to 1 (258 bytes per back-reference of at most a few bits), so an
// entry cannot unpack to more than this of its packed bytes, whatever its header says.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Grows the output as it is made: a declared size is only a bound, never an allocation.
std::expected<std::vector<std::uint8_t>, std::string> inflate_raw(std::span<const std::uint8_t> in, std::uint32_t size) {
  std::vector<std::uint8_t> out;
  z_stream stream{};
  // Negative window bits select raw deflate data, since ZIP entries carry no zlib header.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return broken("cannot start inflating");
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  std::uint8_t piece[65536];
  int rc = Z_OK;
  // The last piece is appended before the loop sees Z_STREAM_END. Input that stops early makes
  // zlib report Z_BUF_ERROR, which also ends the loop.
  while (rc == Z_OK) {
    stream.next_out = piece;
    stream.avail_out = sizeof piece;
    rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = sizeof piece - stream.avail_out;
    // Tested before appending, so the output never grows past the declared size.
    if (out.size() + made > size) break;
    out.insert(out.end(), piece, piece + made);
  }
  const bool whole = rc == Z_STREAM_END && out.size() == size;
  // Called ahead of the result test so that zlib's state is freed on failure too.
  inflateEnd(&stream);
  if (!whole) return broken("an entry does not inflate to its size");
  return out;
}

std::expected<fs::path, std::string> unpack_zip(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  const Reader r{bytes};
  if (bytes.size() < 22) return broken("too short");
  std::optional<std::size_t> end;
  // Searches backwards because a comment of up to 65535 bytes may follow the 22-byte end record.
  // For a 1000-byte file the first offset tried is 978; the decrement inside the condition lets
  // offset 0 be tried as well.
  for (std::size_t at = bytes.size() - 22 + 1; at-- > 0 && bytes.size() - at <= 22 + 65535;) {
    if (r.u32(at) == kEndOfDirectory) {
      end = at;
      break;
    }
  }
  if (!end) return broken("no end of the central directory");
  const auto count = r.u16(*end + 10);
  const auto directory = r.u32(*end + 16);
  if (!count || !directory) return broken("truncated end record");
  std::size_t at = *directory;
  std::optional<fs::path> installer;
  std::uint64_t unpacked = 0;
  for (std::uint16_t i = 0; i < *count; ++i) {
    // A read past the end gives an empty optional, which also differs from the signature, so a bad
    // directory offset fails here.
    if (r.u32(at) != kDirectoryEntry) return broken("bad central directory entry");
    const auto method = r.u16(at + 10);
    const auto crc = r.u32(at + 16);
    const auto packed_size = r.u32(at + 20);
    const auto size = r.u32(at + 24);
    const auto name_length = r.u16(at + 28);
    const auto extra_length = r.u16(at + 30);
    const auto comment_length = r.u16(at + 32);
    const auto local = r.u32(at + 42);
    if (!method || !crc || !packed_size || !size || !name_length || !extra_length || !comment_length || !local) {
      return broken("truncated central directory entry");
    }
    if (at + 46 + *name_length > bytes.size()) return broken("truncated entry name");
    const std::string name(reinterpret_cast<const char*>(bytes.data() + at + 46), *name_length);
    // Moves on to the next entry now, because the directory branch below leaves the iteration
    // early.
    at += 46 + std::size_t(*name_length) + *extra_length + *comment_length;

    const auto relative = safe_relative(name);
    if (!relative) return std::unexpected(fmt::format("the update archive holds an unsafe entry name: {}", name));
    const fs::path target = folder / *relative;
    std::error_code error;
    // name is not empty here, as safe_relative has refused an empty one, so back() is valid.
    if (name.back() == '/' || name.back() == '\\') {
      fs::create_directories(target, error);
      if (error) return std::unexpected(error.message());
      continue;
    }
    if (r.u32(*local) != kLocalHeader) return broken("bad local header");
    const auto local_name = r.u16(*local + 26);
    const auto local_extra = r.u16(*local + 28);
    if (!local_name || !local_extra) return broken("truncated local header");
    // Uses the lengths in the local header, whose extra field may differ from the central one. The
    // sizes come from the central directory, since a local header may leave them zero.
    const std::size_t data = std::size_t(*local) + 30 + *local_name + *local_extra;
    if (data > bytes.size() || bytes.size() - data < *packed_size) return broken("an entry runs past the end");
    // 100 packed bytes may declare at most 100 * 1032 + 1024 = 104224. The 64-bit product cannot
    // overflow for a 32-bit size.
    if (*method == 8 && *size > std::uint64_t(*packed_size) * kMaxDeflateRatio + 1024) {
      return broken("an entry declares more than its packed bytes can hold");
    }
    // Added up before unpacking, so an archive over the limit stops before the entry that crosses
    // it is inflated.
    unpacked += *size;
    if (unpacked > kMaxUnpackedBytes) return broken("it unpacks to more than 2 GiB");
    const auto packed = bytes.subspan(data, *packed_size);
    std::vector<std::uint8_t> content;
    if (*method == 0) {
      if (*packed_size != *size) return broken("a stored entry's sizes differ");
      content.assign(packed.begin(), packed.end());
    } else if (*method == 8) {
      auto inflated = inflate_raw(packed, *size);
      if (!inflated) return std::unexpected(inflated.error());
      content = std::move(*inflated);
    } else {
      return broken(fmt::format("unsupported compression method {}", *method));
    }
    // Covers the unpacked bytes for both methods, and runs before anything of this entry is
    // written.
    if (crc32(0L, content.data(), static_cast<uInt>(content.size())) != *crc) return broken("an entry's CRC does not match");
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(error.message());
    if (auto written = platform::write_file_atomically(target, content); !written) return std::unexpected(written.error());
    std::string extension = relative->extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), text::ascii_lower);
    // The first .exe in directory order is the installer, in any letter case, so "Setup.EXE"
    // counts. Later ones are still unpacked but do not replace it.
    if (!installer && extension == ".exe") installer = target;
  }
  if (!installer) return std::unexpected(std::string("the update archive holds no installer"));
  return *installer;
}

}  // namespace

std::expected<fs::path, std::string> prepare_windows_installer(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  auto kind = windows_update_kind(bytes);
  if (!kind) return std::unexpected(kind.error());
  // Only a ZIP goes through unpacking; otherwise the bytes are themselves the installer and get a
  // fixed name in the folder.
  if (*kind == WindowsUpdateKind::zip_archive) return unpack_zip(bytes, folder);
  const fs::path target = folder / "brisolet-update.exe";
  if (auto written = platform::write_file_atomically(target, bytes); !written) return std::unexpected(written.error());
  return target;
}

}  // namespace shell
