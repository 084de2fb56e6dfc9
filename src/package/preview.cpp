#include "package/preview.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "package/inspect.h"
#include "package/package_file.h"
#include "zemo_scramble/zemo_scramble.h"
#include "zemo_v2/container.h"

namespace package {
namespace {

constexpr std::array<std::uint8_t, 8> kSignedMagic{'Z', 'E', 'M', 'O', 'V', '0', '0', '2'};

// The largest signature manifest read. A real one is about a kilobyte (the certificate's
// attestation is the most of it); the manifest length of a damaged or hostile file can be nearly
// all of it, and would be held whole before its first byte fails to parse.
constexpr std::uint32_t kMaxManifestLength = std::uint32_t{1} << 20;

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& magic) {
  return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// The signed branch: header and manifest only. The payload is neither decrypted nor hashed, nor
// read at all, so the cost does not grow with the package.
std::expected<PreviewResult, std::string> preview_signed(std::string_view path, platform::FileReader& reader,
                                                         std::vector<std::uint8_t>& head) {
  const std::uint64_t file_length = reader.size_at_open();
  auto header = zemo_v2::parse_zemo_v2_header(head);
  if (!header) return std::unexpected("解析 ZEMO v2 头部失败: " + header.error());
  if (auto layout = zemo_v2::check_zemo_v2_layout(*header, file_length); !layout) {
    return std::unexpected("提取签名信息失败: " + layout.error());
  }
  static_assert(kMaxManifestLength == std::uint32_t{1} << 20, "the text below names the limit");
  if (header->manifest_length > kMaxManifestLength) {
    return std::unexpected(fmt::format("提取签名信息失败: 签名信息过大 ({} 字节, 上限 1 MiB)", header->manifest_length));
  }
  if (auto r = read_onto(reader, head, zemo_v2::kHeaderSize + header->manifest_length); !r) {
    return std::unexpected("无法读取文件: " + r.error());
  }
  auto manifest = zemo_v2::read_signature_manifest_head(head, file_length);
  if (!manifest) return std::unexpected("提取签名信息失败: " + manifest.error());
  auto pretty = zemo_v2::serialize_signature_info_pretty(*manifest);
  if (!pretty) return std::unexpected("序列化签名信息失败: " + pretty.error());
  PreviewResult result;
  result.file_path = std::string(path);
  result.is_signed = true;
  result.is_obfuscated = true;  // as the page has always been told for signed packages
  result.app_name = header->app_name;
  result.app_signature = header->app_id;
  result.signed_at = manifest->signed_at;
  result.signer_id = manifest->signer_id;
  result.signer_email = manifest->signer_email;
  result.file_count = 1;
  result.symlink_count = 0;
  result.total_bytes = file_length;
  result.signature_info_json = std::move(*pretty);
  return result;
}

}  // namespace

std::expected<PreviewResult, std::string> preview_zemo(std::string_view path) {
  auto reader = open_package_file(path);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::uint8_t> front;
  if (auto r = read_onto(*reader, front, zemo_v2::kHeaderSize); !r) return std::unexpected("无法读取文件: " + r.error());
  // A file that starts like a signed package is never retried as an archive.
  if (starts_with(front, kSignedMagic)) return preview_signed(path, *reader, front);

  PreviewResult result;
  result.file_path = std::string(path);
  result.is_obfuscated = starts_with(front, zemo_scramble::kMagic);  // tested on the file as read
  auto tree = read_entry_tree(*reader, std::move(front), package_label(path));
  if (!tree) return std::unexpected(tree.error());
  result.file_count = tree->file_count;
  result.symlink_count = tree->symlink_count;
  result.total_bytes = tree->total_bytes;
  result.signature_info_json = std::string(kUnsignedInfoJson);
  result.root = std::move(tree->root);
  return result;
}

}  // namespace package
