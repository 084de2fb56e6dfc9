#include "package/archive/archive_reader.h"

#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "crypto/bytes.h"
#include "json/reader.h"

namespace package {
namespace {

// The read error of a prefix or header that the bytes do not hold completely.
constexpr std::string_view kShortRead = "failed to fill whole buffer";

// The prefix's fourth word: the JSON header's length.
constexpr std::size_t kJsonLengthAt = 12;
constexpr std::size_t kPrefixSize = 16;

// The members of a node by the keys that the node model knows. A node that repeats one of them is
// no node of that kind: a record refuses a repeated field.
struct Members {
  const json::Node* size = nullptr;
  const json::Node* offset = nullptr;
  const json::Node* unpacked = nullptr;
  const json::Node* executable = nullptr;
  const json::Node* files = nullptr;
  const json::Node* link = nullptr;
  bool repeated_file_key = false;
  bool repeated_files = false;
  bool repeated_link = false;
};

Members collect_members(const json::Node& node) {
  Members m;
  auto take = [](const json::Node*& slot, const json::Node& value, bool& repeated) {
    if (slot != nullptr) repeated = true;
    slot = &value;
  };
  for (const auto& member : node.members) {
    const std::string_view key = member.key;
    if (key == "size") {
      take(m.size, member.value, m.repeated_file_key);
    } else if (key == "offset") {
      take(m.offset, member.value, m.repeated_file_key);
    } else if (key == "unpacked") {
      take(m.unpacked, member.value, m.repeated_file_key);
    } else if (key == "executable") {
      take(m.executable, member.value, m.repeated_file_key);
    } else if (key == "integrity") {
      // Integrity data is carried but never read here.
    } else if (key == "files") {
      take(m.files, member.value, m.repeated_files);
    } else if (key == "link") {
      take(m.link, member.value, m.repeated_link);
    }
  }
  return m;
}

bool is_null(const json::Node* value) { return value == nullptr || value->kind == json::Kind::Null; }

// A file node: "size" as an unsigned integer and a data location, "offset" as a string (the
// packer writes the decimal digits as text) or "unpacked" as a boolean (the data lies in the
// folder beside the archive). "executable", when given, is a boolean; null counts as absent.
bool read_file_node(const Members& m, AsarNode& out) {
  if (m.repeated_file_key || m.size == nullptr || m.size->kind != json::Kind::Unsigned) return false;
  const bool has_offset = !is_null(m.offset);
  const bool has_unpacked = !is_null(m.unpacked);
  if (has_offset && m.offset->kind != json::Kind::String) return false;
  if (has_unpacked && m.unpacked->kind != json::Kind::Bool) return false;
  if (!has_offset && !has_unpacked) return false;
  if (!is_null(m.executable) && m.executable->kind != json::Kind::Bool) return false;
  out.kind = AsarNodeKind::File;
  out.size = m.size->unsigned_value;
  return true;
}

std::string position_text(const json::Position& at) {
  return fmt::format(" at line {} column {}", at.line, at.column);
}

std::expected<AsarHeader, std::string> convert_tree(const json::Node& top) {
  AsarHeader header;
  // Pending nodes: the JSON value and the index its AsarNode has. Parents are converted before
  // their children, so a child's index is always greater than its parent's.
  std::vector<std::pair<const json::Node*, std::size_t>> pending;
  header.nodes.emplace_back();
  pending.emplace_back(&top, 0);
  while (!pending.empty()) {
    const auto [value, index] = pending.back();
    pending.pop_back();
    AsarNode node;
    bool matched = false;
    if (value->kind == json::Kind::Object) {
      const Members m = collect_members(*value);
      if (read_file_node(m, node)) {
        matched = true;
      } else if (!m.repeated_files && m.files != nullptr && m.files->kind == json::Kind::Object) {
        node.kind = AsarNodeKind::Directory;
        // Names in ascending byte order; of a repeated name the last member stays, as a map
        // insert keeps it.
        std::vector<std::pair<std::string_view, const json::Node*>> named;
        named.reserve(m.files->members.size());
        for (const auto& member : m.files->members) named.emplace_back(member.key, &member.value);
        std::stable_sort(named.begin(), named.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < named.size(); ++i) {
          if (i + 1 < named.size() && named[i + 1].first == named[i].first) continue;
          const std::size_t child = header.nodes.size();
          header.nodes.emplace_back();
          node.children.emplace_back(std::string(named[i].first), child);
          pending.emplace_back(named[i].second, child);
        }
        matched = true;
      } else if (!m.repeated_link && m.link != nullptr && m.link->kind == json::Kind::String) {
        node.kind = AsarNodeKind::Link;
        node.link_target = m.link->text;
        matched = true;
      }
    }
    if (!matched) {
      return std::unexpected("expected a file, directory or link node" + position_text(value->end));
    }
    header.nodes[index] = std::move(node);
  }
  return header;
}

}  // namespace

std::expected<void, std::string> check_asar_header_length(std::span<const std::uint8_t> prefix,
                                                          std::uint64_t archive_length) {
  if (prefix.size() < kPrefixSize || archive_length < kPrefixSize) {
    return std::unexpected(fmt::format("读取失败: {}", kShortRead));
  }
  const std::uint32_t json_length = crypto::get_u32_le(prefix.data() + kJsonLengthAt);
  // Compared before anything is reserved, so a length word of 4294967295 costs nothing.
  if (archive_length - kPrefixSize < json_length) return std::unexpected(fmt::format("读取归档头失败: {}", kShortRead));
  if (json_length > header_length_limit()) {
    return std::unexpected(fmt::format("读取归档头失败: 归档头过大 ({} 字节, 上限 {})", json_length, header_limit_text()));
  }
  return {};
}

std::expected<AsarHeader, std::string> read_asar_header(std::span<const std::uint8_t> archive) {
  if (auto length = check_asar_header_length(archive, archive.size()); !length) return std::unexpected(length.error());
  const std::uint32_t json_length = crypto::get_u32_le(archive.data() + kJsonLengthAt);
  try {
    const std::string_view text(reinterpret_cast<const char*>(archive.data()) + kPrefixSize, json_length);
    // Folders nest two JSON levels each: the packer's deepest entries need more than the
    // reader's default allows.
    auto top = json::parse(text, kMaxHeaderNesting);
    if (!top) return std::unexpected("不是有效的 zemo/asar 归档: " + top.error());
    auto header = convert_tree(*top);
    if (!header) return std::unexpected("不是有效的 zemo/asar 归档: " + header.error());
    return header;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足: 无法读取归档头"));
  }
}

}  // namespace package
