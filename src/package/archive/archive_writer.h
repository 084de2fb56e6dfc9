#pragma once
// In-memory writer of asar archives, in the layout the runtime and our readers expect:
//
//   u32 4 | u32 P+8 | u32 P+4 | u32 J | J bytes of compact JSON header | P-J zero bytes | data
//
// (little-endian; J is the JSON length, P is J rounded up to a multiple of 4). The header is a
// tree of {"files":{...}} folders whose file nodes are, in this member order,
// {"offset":"<decimal>","size":<n>[,"executable":true],"integrity":{"algorithm":"SHA256",
// "hash":"<hex>","blockSize":4194304,"blocks":["<hex>",...]}}. Names keep the order they were
// added in; the data region holds the files end to end in that same order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "package/archive/archive_limits.h"

namespace package {

inline constexpr std::size_t kIntegrityBlockSize = 4194304;

// The description when the archive's memory cannot be allocated.
inline constexpr std::string_view kOutOfMemory = "out of memory";

struct ArchiveWriter {
  struct Node {
    std::string name;
    bool is_directory = false;
    // Folders: children in the order they were added, and a lookup by name.
    std::vector<std::uint32_t> children;
    std::map<std::string, std::uint32_t, std::less<>> by_name;
    // Files.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool executable = false;
    std::string hash;                 // 64 lower-case hex digits
    std::vector<std::string> blocks;  // one digest per 4 MiB piece
  };
  std::vector<Node> nodes{Node{"", true, {}, {}, 0, 0, false, {}, {}}};  // nodes[0] is the root
  std::vector<std::vector<std::uint8_t>> contents;  // file data in the order added
  std::uint64_t data_size = 0;
  // The length of the JSON header that the entries added so far make ({"files":{}} when none).
  std::uint64_t header_length = 12;
};

// Adds a file under `entry_name` ("a/b/c.txt": "/"-separated, no empty, "." or ".." part),
// taking its bytes. Fails, leaving the writer unchanged, with "duplicate entry: {name}",
// "invalid entry name: {name}", "entry lies below a file: {name}" (one part of the name is
// already a file, or the name is already a folder), "归档目录层级过深: {name} 位于 {n} 层目录下,
// 上限 256 层" (below more than kMaxFolderDepth folders), "归档头过大 ({J} 字节, 上限 512 MiB)"
// as soon as the header with this entry, J bytes, would pass header_length_limit(), and with
// kOutOfMemory.
std::expected<void, std::string> add_archive_file(ArchiveWriter& writer, std::string_view entry_name,
                                                  std::vector<std::uint8_t> bytes, bool executable);

// The finished archive as one buffer. Consumes the writer's file data. Fails with
// "归档头过大 ({J} 字节, 上限 512 MiB)" when the header JSON is longer than the readers' limit
// (header_length_limit()), and
// with kOutOfMemory when the buffer cannot be allocated.
// With `front_room` / `back_room`, the buffer also holds that many zero bytes before and after
// the archive (room for a frame around it, filled in place by the caller).
std::expected<std::vector<std::uint8_t>, std::string> finish_archive(ArchiveWriter& writer,
                                                                     std::size_t front_room = 0,
                                                                     std::size_t back_room = 0);

// The integrity digests of one file's bytes. A file of at most one block is hashed once: its
// only block digest is its whole-file digest.
struct FileIntegrity {
  std::string hash;
  std::vector<std::string> blocks;
};
FileIntegrity file_integrity(const std::vector<std::uint8_t>& bytes);

// For a writer that streams the file data itself: adds the entry from its size and digests,
// taken beforehand, without its bytes. Same checks, texts and header as add_archive_file.
std::expected<void, std::string> add_archive_entry(ArchiveWriter& writer, std::string_view entry_name,
                                                   std::uint64_t size, FileIntegrity integrity, bool executable);

// The length of a header before its files are read: what add_archive_entry would make of the
// entries, in order, from their names, sizes and flags alone (every digest has a fixed length).
// Names are taken as valid ones; a name add_archive_entry refuses may count once more.
struct HeaderMeasure {
  std::uint64_t length = 12;  // {"files":{}}
  std::uint64_t data_size = 0;
  std::unordered_set<std::string> folders;  // the folders with a member, "" for the root
};
// Adds one entry and answers the header's length with it.
std::uint64_t measure_header_entry(HeaderMeasure& measure, std::string_view entry_name, std::uint64_t size,
                                   bool executable);

// What finish_archive puts before the file data (the size fields and the padded header JSON),
// for entries added by add_archive_entry; the data follows it in the order added, writer.data_size
// bytes. Fails as finish_archive does.
std::expected<std::vector<std::uint8_t>, std::string> archive_front(const ArchiveWriter& writer);

}  // namespace package
