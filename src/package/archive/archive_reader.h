#pragma once
// Reading the header of an asar archive: the 16-byte prefix, then the JSON tree of nodes. Only a
// file's size and a link's target are kept; offsets, integrity data and contents are not read.
//
// The tree is kept flat (nodes refer to their children by index), so building, walking and
// destroying it never recurse, however the archive is nested.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/archive/archive_limits.h"

namespace package {

enum class AsarNodeKind { File, Directory, Link };

struct AsarNode {
  AsarNodeKind kind = AsarNodeKind::Directory;
  std::uint64_t size = 0;    // File: "size"
  std::string link_target;   // Link: "link"
  // Directory: the "files" members as (name, index into AsarHeader::nodes), in ascending byte
  // order of the names (a shorter name first when it is a prefix of the other); a name given
  // twice keeps its last node.
  std::vector<std::pair<std::string, std::size_t>> children;
};

struct AsarHeader {
  // nodes[0] is the top node; every child index is greater than its parent's.
  std::vector<AsarNode> nodes;
};

// Reads the archive header from the archive bytes, first failure winning:
// - fewer than 16 bytes: "读取失败: failed to fill whole buffer";
// - fewer than J bytes after offset 16 (J = the little-endian word at offset 12), checked before
//   anything is reserved: "读取归档头失败: failed to fill whole buffer";
// - J above kMaxHeaderLength (header_length_limit()): "读取归档头失败: 归档头过大 ({J} 字节, 上限 512 MiB)";
// - the J bytes are not one JSON value (white space around it allowed), nest deeper than
//   kMaxHeaderNesting (the packer's folder limit), or hold a node that is none of file, directory
//   and link:
//   "不是有效的 zemo/asar 归档: {}" with the JSON reader's text. Each node is tried as a file
//   ("size" and "offset" or "unpacked", optionally "executable" and "integrity"), then as a
//   directory ("files": an object of nodes), then as a link ("link": a string); other members are
//   ignored. A node that is none of them gives
//   "expected a file, directory or link node at line {} column {}".
// - memory runs out: "内存不足: 无法读取归档头".
// The first three words of the prefix are not checked.
std::expected<AsarHeader, std::string> read_asar_header(std::span<const std::uint8_t> archive);

// The checks of read_asar_header that come before the JSON, made on the 16-byte prefix alone
// (fewer bytes fail as short) for an archive of `archive_length` bytes, with the same texts: for
// a reader that has not read the header, or will not.
std::expected<void, std::string> check_asar_header_length(std::span<const std::uint8_t> prefix,
                                                          std::uint64_t archive_length);

}  // namespace package
