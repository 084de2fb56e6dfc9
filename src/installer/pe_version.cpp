#include "installer/pe_version.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "crypto/bytes.h"
#include "platform/file_read.h"
#include "platform/system_error.h"

namespace installer {
namespace {

// Our own PE reader rather than a library: the one Debian ships is years old and reports through
// exceptions, and this reader has to stay bounded on any file the user points at. Every field is
// read through `View`, which checks each offset against the bytes it holds; offsets taken from
// the file are 32-bit and are added in 64 bits, so no sum can wrap.

using Failure = std::unexpected<std::string>;

class View {
 public:
  View() = default;
  explicit View(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }

  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  // Little-endian fields; a field that does not fit reads as 0 (callers check `has` first).
  std::uint16_t u16(std::uint64_t offset) const { return has(offset, 2) ? crypto::get_u16_le(bytes_.data() + offset) : 0; }
  std::uint32_t u32(std::uint64_t offset) const { return has(offset, 4) ? crypto::get_u32_le(bytes_.data() + offset) : 0; }

  // The bytes [offset, offset + length), clipped to the view.
  View sub(std::uint64_t offset, std::uint64_t length) const {
    if (offset > bytes_.size()) return View{};
    const auto start = static_cast<std::size_t>(offset);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
    return View{bytes_.subspan(start, count)};
  }

  bool equals(std::uint64_t offset, std::span<const std::uint8_t> expected) const {
    return has(offset, expected.size()) &&
           std::equal(expected.begin(), expected.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// What tells the two optional-header forms apart: the magic, and where NumberOfRvaAndSizes and the
// data directories sit after the fields whose width differs (ImageBase, stack and heap sizes).
struct ImageKind {
  std::uint16_t magic;
  const char* name;
  std::uint32_t directory_count_at;
  std::uint32_t directories_at;
};
constexpr ImageKind kPe32{0x10B, "PE32", 92, 96};
constexpr ImageKind kPe64{0x20B, "PE32+", 108, 112};

constexpr std::uint16_t kDosMagic = 0x5A4D;      // "MZ"
constexpr std::uint32_t kPeSignature = 0x4550;   // "PE\0\0"
constexpr std::uint32_t kResourceDirectory = 2;  // IMAGE_DIRECTORY_ENTRY_RESOURCE
constexpr std::uint32_t kVersionType = 16;       // RT_VERSION
constexpr std::uint32_t kSubdirectory = 0x80000000;
constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::uint64_t kFixedInfoSize = 52;  // sizeof(VS_FIXEDFILEINFO)
constexpr std::uint64_t kSectionHeaderSize = 40;

struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

struct Image {
  View file;
  std::vector<Section> sections;
  std::uint32_t resource_rva = 0;
  std::uint32_t resource_size = 0;
};

std::expected<Image, std::string> parse_image(View file, const ImageKind& kind) {
  if (!file.has(0, 64)) return Failure("file is too small for a DOS header");
  if (file.u16(0) != kDosMagic) return Failure("missing DOS signature \"MZ\"");
  const std::uint64_t nt = file.u32(0x3C);
  if (!file.has(nt, 24)) return Failure(fmt::format("PE header offset {:#x} is out of bounds", nt));
  if (file.u32(nt) != kPeSignature) return Failure("missing PE signature");

  const std::uint64_t file_header = nt + 4;
  const std::uint16_t section_count = file.u16(file_header + 2);
  const std::uint16_t optional_size = file.u16(file_header + 16);
  const std::uint64_t optional = file_header + 20;
  if (optional_size < 2 || !file.has(optional, 2)) return Failure("optional header is truncated");
  const std::uint16_t magic = file.u16(optional);
  if (magic != kind.magic) {
    return Failure(fmt::format("not a {} image: optional header magic is {:#x}", kind.name, magic));
  }
  if (optional_size < kind.directories_at || !file.has(optional, optional_size)) {
    return Failure("optional header is truncated");
  }
  // A count larger than the optional header can hold is cut to what it holds: what lies past it is
  // the section table, not directories.
  const std::uint32_t directory_count =
      std::min<std::uint32_t>(file.u32(optional + kind.directory_count_at), (optional_size - kind.directories_at) / 8u);

  const std::uint64_t table = optional + optional_size;
  if (!file.has(table, section_count * kSectionHeaderSize)) return Failure("section table is out of bounds");

  Image image;
  image.file = file;
  image.sections.reserve(section_count);
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table + i * kSectionHeaderSize;
    image.sections.push_back({file.u32(at + 12), file.u32(at + 8), file.u32(at + 16), file.u32(at + 20)});
  }
  if (directory_count > kResourceDirectory) {
    const std::uint64_t entry = optional + kind.directories_at + kResourceDirectory * 8;
    image.resource_rva = file.u32(entry);
    image.resource_size = file.u32(entry + 4);
  }
  return image;
}

// The file bytes behind `rva` up to the end of the section's raw data (and of the file), or
// nothing when no section holds the address in its file data.
std::optional<View> map_rva(const Image& image, std::uint32_t rva) {
  for (const Section& s : image.sections) {
    const std::uint64_t extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
    if (rva < s.virtual_address || rva - s.virtual_address >= extent) continue;
    const std::uint64_t delta = rva - s.virtual_address;
    if (delta >= s.raw_size) return std::nullopt;  // zero-filled in memory, nothing in the file
    const std::uint64_t offset = std::uint64_t{s.raw_offset} + delta;
    if (offset >= image.file.size()) return std::nullopt;
    return image.file.sub(offset, s.raw_size - delta);
  }
  return std::nullopt;
}

struct DirectoryEntry {
  std::uint32_t name;
  std::uint32_t target;
};

// The entries of the resource directory at `offset` (relative to the resource section).
std::expected<std::vector<DirectoryEntry>, std::string> read_directory(const View& resources, std::uint64_t offset) {
  if (!resources.has(offset, 16)) {
    return Failure(fmt::format("resource directory at offset {:#x} is out of bounds", offset));
  }
  const std::uint64_t count = std::uint64_t{resources.u16(offset + 12)} + resources.u16(offset + 14);
  if (!resources.has(offset + 16, count * 8)) {
    return Failure(fmt::format("resource directory entries at offset {:#x} are out of bounds", offset));
  }
  std::vector<DirectoryEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = offset + 16 + i * 8;
    entries.push_back({resources.u32(at), resources.u32(at + 4)});
  }
  return entries;
}

// The data of the first version resource in directory order: type RT_VERSION, then its first
// name, then that name's first language. The walk is exactly three levels deep, so a directory
// entry that points back up the tree cannot make it loop.
std::expected<View, std::string> find_version_resource(const Image& image) {
  if (image.resource_rva == 0 || image.resource_size == 0) return Failure("image has no resource directory");
  const auto resources = map_rva(image, image.resource_rva);
  if (!resources) {
    return Failure(
        fmt::format("resource directory RVA {:#x} is not in the file data of any section", image.resource_rva));
  }

  auto types = read_directory(*resources, 0);
  if (!types) return Failure(types.error());
  const auto type =
      std::find_if(types->begin(), types->end(), [](const DirectoryEntry& e) { return e.name == kVersionType; });
  if (type == types->end()) return Failure("image has no version resource");
  if ((type->target & kSubdirectory) == 0) return Failure("version resource type entry is not a directory");

  auto names = read_directory(*resources, type->target & ~kSubdirectory);
  if (!names) return Failure(names.error());
  if (names->empty()) return Failure("image has no version resource");
  if ((names->front().target & kSubdirectory) == 0) return Failure("version resource name entry is not a directory");

  auto languages = read_directory(*resources, names->front().target & ~kSubdirectory);
  if (!languages) return Failure(languages.error());
  if (languages->empty()) return Failure("image has no version resource");
  const std::uint32_t data_entry = languages->front().target;
  if ((data_entry & kSubdirectory) != 0) return Failure("version resource language entry is not a data entry");

  if (!resources->has(data_entry, 16)) {
    return Failure(fmt::format("resource data entry at offset {:#x} is out of bounds", data_entry));
  }
  const std::uint32_t data_rva = resources->u32(data_entry);
  const std::uint32_t data_size = resources->u32(data_entry + 4);
  const auto data = map_rva(image, data_rva);
  if (!data) return Failure(fmt::format("version resource RVA {:#x} is not in the file data of any section", data_rva));
  if (data->size() < data_size) {
    return Failure(fmt::format("version resource of {} bytes at RVA {:#x} runs past its section", data_size, data_rva));
  }
  return data->sub(0, data_size);
}

// VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16LE with its
// terminator, padding to a 32-bit boundary, then wValueLength bytes of VS_FIXEDFILEINFO.
// Gives nothing when the fixed part is absent (wValueLength 0).
std::expected<std::optional<FileVersion>, std::string> read_fixed_part(const View& block) {
  static constexpr std::uint8_t kKey[] = {'V', 0, 'S', 0, '_', 0, 'V', 0, 'E', 0, 'R', 0, 'S', 0, 'I', 0,
                                          'O', 0, 'N', 0, '_', 0, 'I', 0, 'N', 0, 'F', 0, 'O', 0, 0,   0};
  constexpr std::uint64_t kKeyAt = 6;
  constexpr std::uint64_t kValueAt = 40;  // 6 + 32, already on a 32-bit boundary
  if (!block.has(0, 6)) return Failure("version resource is truncated");
  const std::uint64_t length = block.u16(0);
  const std::uint64_t value_length = block.u16(2);
  if (length > block.size()) {
    return Failure(fmt::format("version resource length {} exceeds its {} bytes of data", length, block.size()));
  }
  const View info = block.sub(0, length);
  if (!info.has(kKeyAt, sizeof kKey)) return Failure("version resource is truncated");
  if (!info.equals(kKeyAt, kKey)) return Failure("version resource key is not VS_VERSION_INFO");
  if (value_length == 0) return std::optional<FileVersion>{};
  if (value_length < kFixedInfoSize || !info.has(kValueAt, value_length)) {
    return Failure("fixed version information is truncated");
  }
  const std::uint32_t signature = info.u32(kValueAt);
  if (signature != kFixedSignature) {
    return Failure(fmt::format("fixed version information has the signature {:#010x}", signature));
  }
  return FileVersion{info.u32(kValueAt + 8), info.u32(kValueAt + 12)};
}

std::expected<FileVersion, std::string> read_file_version(std::span<const std::uint8_t> bytes, const ImageKind& kind) {
  auto image = parse_image(View{bytes}, kind);
  if (!image) return Failure(image.error());
  auto block = find_version_resource(*image);
  if (!block) return Failure(block.error());
  auto fixed = read_fixed_part(*block);
  if (!fixed) return Failure(fixed.error());
  if (!*fixed) return Failure("无固定版本信息");
  return **fixed;
}

}  // namespace

std::expected<FileVersion, std::string> read_file_version_pe32(std::span<const std::uint8_t> image) {
  return read_file_version(image, kPe32);
}

std::expected<FileVersion, std::string> read_file_version_pe64(std::span<const std::uint8_t> image) {
  return read_file_version(image, kPe64);
}

std::string format_file_version(const FileVersion& version) {
  return fmt::format("{}.{}.{}.{}", version.ms >> 16, version.ms & 0xFFFF, version.ls >> 16, version.ls & 0xFFFF);
}

std::expected<std::string, std::string> read_exe_version(std::string_view exe_path) {
  // A name with a NUL byte would be cut short by the system and open another file.
  if (exe_path.find('\0') != std::string_view::npos) {
    return Failure(fmt::format("读取文件失败: {}", platform::system_error_text(EINVAL)));
  }
  // Only a regular file is read: a pipe or a device could block or never end.
  auto bytes = platform::read_regular_file(std::filesystem::path(std::string(exe_path)));
  if (!bytes) return Failure(fmt::format("读取文件失败: {}", bytes.error().text));
  // The 32-bit form first; its failure is dropped, so an image that is neither reports why it is
  // not a 64-bit image.
  auto version = read_file_version_pe32(*bytes);
  if (!version) version = read_file_version_pe64(*bytes);
  if (!version) return Failure(version.error());
  return format_file_version(*version);
}

}  // namespace installer
