/*
 * Turns a sequence of named files into an asar header and, when their bytes are held, into the
 * whole archive. Adding an entry checks its name, finds the part of its path that exists, works
 * out the header length it would cause, and only then attaches nodes; the running data size
 * becomes the next entry's offset. Finishing walks the node tree into JSON, puts the size fields
 * and padding around it, and appends the held contents in the order they were added, which is what
 * makes the offsets true. The length functions predict the JSON byte for byte without building it,
 * so a change to the written form must be made in both places. The public functions catch failed
 * allocations and return them as error text.
 */
#include "package/archive/archive_writer.h"

#include <array>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "crypto/bytes.h"
#include "crypto/digests.h"
#include "text/path_text.h"

namespace package {

namespace {

// Takes a pointer and a size so that a block inside a larger buffer can be hashed in place,
// without copying it out first.
std::string sha256_hex(const std::uint8_t* data, std::size_t size) { return crypto::sha256_hex({data, size}); }

// The parts are views into `name` and live only as long as its characters do. There is at least
// one part, even for an empty name, and empty parts are kept: "a//b" gives "a", "", "b" and "a/"
// gives "a", "". That lets add_file_node refuse such names instead of silently merging them.
std::vector<std::string_view> split_name(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Standard JSON string escaping; everything but quotation mark, backslash and control
// characters is written as it is (the names are UTF-8 already).
void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (const char ch : s) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the `< 0x20` test below; as unsigned values they are 0x80 or more and are copied through.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// The length append_json_string gives `s`.
std::uint64_t json_string_length(std::string_view s) {
  // Starts at 2 for the surrounding quotation marks.
  std::uint64_t length = 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      length += 2;
    } else if (c < 0x20) {
      length += 6;
    } else {
      length += 1;
    }
  }
  return length;
}

// Starts at one digit, so 0 counts as 1 like 9 does, and 10 counts as 2.
std::uint64_t decimal_digits(std::uint64_t value) {
  std::uint64_t digits = 1;
  while (value >= 10) value /= 10, ++digits;
  return digits;
}

// The length append_file_node gives a node of these values: {"offset":"..","size":..,
// ["executable":true,]"integrity":{..,"hash":"..",..,"blocks":[..]}}, the block digests quoted
// and parted by commas.
std::uint64_t file_node_length(std::uint64_t offset, std::uint64_t size, bool executable, std::uint64_t hash_length,
                               std::uint64_t blocks, std::uint64_t block_digests_length) {
  // The text append_file_node writes around its values, so the two must change together. It is 91
  // characters long: a 5-byte file at offset 0 with one block comes to 91 + 1 + 1 + 64 + 7 + 64 +
  // 2 = 230.
  constexpr std::string_view fixed =
      R"({"offset":"","size":,"integrity":{"algorithm":"SHA256","hash":"","blockSize":,"blocks":[]}})";
  // Each block digest adds two quotation marks, and n digests have n - 1 commas between them. The
  // case of no blocks is separate because 0 - 1 would wrap around in unsigned arithmetic.
  std::uint64_t length = fixed.size() + decimal_digits(offset) + decimal_digits(size) + hash_length +
                         decimal_digits(kIntegrityBlockSize) + block_digests_length + 2 * blocks +
                         (blocks > 0 ? blocks - 1 : 0);
  if (executable) length += std::string_view(R"(,"executable":true)").size();
  return length;
}

std::uint64_t file_node_length(std::uint64_t offset, std::uint64_t size, bool executable,
                               const FileIntegrity& integrity) {
  std::uint64_t digests = 0;
  // Adds up the digests' real lengths, so the result matches what append_file_node will write for
  // this very integrity record.
  for (const auto& block : integrity.blocks) digests += block.size();
  return file_node_length(offset, size, executable, integrity.hash.size(), integrity.blocks.size(), digests);
}

// One member of a "files" object: its name, a colon, and the node (a comma before it when the
// object has members already).
std::uint64_t member_length(std::string_view name, std::uint64_t node, bool after_another) {
  // For example, a first member "a" whose node takes 230 characters adds 0 + 3 + 1 + 230 = 234; as
  // a later member it adds 235.
  return (after_another ? 1 : 0) + json_string_length(name) + 1 + node;
}

// A folder node as the header holds it, without its members: {"files":{}}.
constexpr std::uint64_t kFolderNodeLength = 12;

std::string header_too_large(std::uint64_t length) {
  return fmt::format("归档头过大 ({} 字节, 上限 {})", length, header_limit_text());
}

// The offset is written as a quoted string but the size as a plain number. The digests go in
// without escaping, which relies on their being hex digits.
void append_file_node(std::string& out, const ArchiveWriter::Node& node) {
  out += "{\"offset\":\"";
  out += fmt::format("{}", node.offset);
  out += "\",\"size\":";
  out += fmt::format("{}", node.size);
  if (node.executable) out += ",\"executable\":true";
  out += ",\"integrity\":{\"algorithm\":\"SHA256\",\"hash\":\"";
  out += node.hash;
  out += fmt::format("\",\"blockSize\":{},\"blocks\":[", kIntegrityBlockSize);
  for (std::size_t i = 0; i < node.blocks.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out += node.blocks[i];
    out.push_back('"');
  }
  out += "]}}";
}

// The header tree as compact JSON, walked with an explicit stack so that no depth of folders
// can exhaust the call stack.
std::string header_json(const ArchiveWriter& writer) {
  std::string out;
  // A starting guess only; the string grows by itself when names or block lists need more.
  out.reserve(64 + writer.nodes.size() * 200);
  struct Open {
    std::uint32_t node;
    std::size_t next;
  };
  // Each stack entry is a folder whose braces are still open, with the position of its next child.
  // The root's opening text is written by hand below, since no parent writes it.
  std::vector<Open> stack{{0, 0}};
  out += "{\"files\":{";
  while (!stack.empty()) {
    Open& top = stack.back();
    const auto& folder = writer.nodes[top.node];
    if (top.next == folder.children.size()) {
      // Closes both the "files" object and the folder node around it. An empty root thus gives
      // {"files":{}}, the 12 characters header_length starts from.
      out += "}}";
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out.push_back(',');
    // The position is advanced before a child folder is pushed, so that the walk goes on with the
    // next sibling once that folder is closed.
    const auto child_index = folder.children[top.next++];
    const auto& child = writer.nodes[child_index];
    append_json_string(out, child.name);
    out.push_back(':');
    if (child.is_directory) {
      out += "{\"files\":{";
      stack.push_back({child_index, 0});  // `top` is not used after this
    } else {
      append_file_node(out, child);
    }
  }
  return out;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { crypto::append_u32_le(out, v); }

}  // namespace

namespace {
// Declared ahead because the public functions come before the definitions. These inner functions
// let std::bad_alloc pass; the public function around each of them turns it into kOutOfMemory.
std::expected<void, std::string> add_file_entry(ArchiveWriter& writer, std::string_view entry_name,
                                                std::vector<std::uint8_t> bytes, bool executable);
std::expected<void, std::string> add_file_node(ArchiveWriter& writer, std::string_view entry_name, std::uint64_t size,
                                               FileIntegrity integrity, bool executable);
std::expected<std::vector<std::uint8_t>, std::string> front_bytes(const ArchiveWriter& writer, std::size_t front_room,
                                                                  std::size_t back_room, bool room_for_data);
std::expected<std::vector<std::uint8_t>, std::string> finish_into_buffer(ArchiveWriter& writer, std::size_t front_room,
                                                                         std::size_t back_room);
}  // namespace

FileIntegrity file_integrity(const std::vector<std::uint8_t>& bytes) {
  FileIntegrity integrity;
  // An empty file still has a whole-file digest, that of zero bytes, but no block digests.
  // measure_header_entry counts zero blocks for size 0 to agree with this.
  if (bytes.empty()) {
    integrity.hash = sha256_hex(bytes.data(), 0);
    return integrity;
  }
  // A file of exactly one block belongs here too, so its bytes are not hashed a second time in the
  // loop below.
  if (bytes.size() <= kIntegrityBlockSize) {
    integrity.hash = sha256_hex(bytes.data(), bytes.size());
    integrity.blocks.push_back(integrity.hash);
    return integrity;
  }
  integrity.hash = sha256_hex(bytes.data(), bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += kIntegrityBlockSize) {
    // The last piece may be short: 4194305 bytes give one block of 4194304 bytes and one of 1
    // byte.
    const std::size_t piece = std::min(kIntegrityBlockSize, bytes.size() - at);
    integrity.blocks.push_back(sha256_hex(bytes.data() + at, piece));
  }
  return integrity;
}

std::expected<void, std::string> add_archive_file(ArchiveWriter& writer, std::string_view entry_name,
                                                  std::vector<std::uint8_t> bytes, bool executable) {
  // The bookkeeping is small next to the file itself; should even that not fit, the writer may
  // hold a partly added entry, and the caller gives the whole archive up.
  try {
    return add_file_entry(writer, entry_name, std::move(bytes), executable);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
}

std::expected<void, std::string> add_archive_entry(ArchiveWriter& writer, std::string_view entry_name,
                                                   std::uint64_t size, FileIntegrity integrity, bool executable) {
  try {
    // Only the node is recorded and nothing goes into `contents`, so the caller must supply the
    // data itself, in the order of the calls, behind what archive_front returns.
    return add_file_node(writer, entry_name, size, std::move(integrity), executable);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
}

namespace {

std::expected<void, std::string> add_file_entry(ArchiveWriter& writer, std::string_view entry_name,
                                                std::vector<std::uint8_t> bytes, bool executable) {
  // Taken before `bytes` is moved away below.
  const std::uint64_t size = bytes.size();
  auto added = add_file_node(writer, entry_name, size, file_integrity(bytes), executable);
  if (!added) return added;
  // Stored only after the node was accepted. A refused entry must leave no bytes behind, or the
  // data of later files would no longer start at their offsets.
  writer.contents.push_back(std::move(bytes));
  return {};
}

std::expected<void, std::string> add_file_node(ArchiveWriter& writer, std::string_view entry_name, std::uint64_t size,
                                               FileIntegrity integrity, bool executable) {
  const auto parts = split_name(entry_name);
  for (const auto part : parts) {
    if (part.empty() || part == "." || part == "..") {
      return std::unexpected(fmt::format("invalid entry name: {}", entry_name));
    }
  }
  if (!text::is_valid_utf8(entry_name)) {
    // The name is not valid UTF-8 here, so the message carries a converted form of it.
    return std::unexpected(fmt::format("invalid entry name: {}", text::lossy_utf8(entry_name)));
  }
  // The last part is the file itself, so the folders above it are one fewer than the parts:
  // "a/b/c.txt" lies below 2.
  if (parts.size() - 1 > kMaxFolderDepth) {
    return std::unexpected(
        fmt::format("归档目录层级过深: {} 位于 {} 层目录下, 上限 {} 层", entry_name, parts.size() - 1, kMaxFolderDepth));
  }
  // Compared by subtraction because the sum itself could wrap around and look small.
  if (writer.data_size > std::numeric_limits<std::uint64_t>::max() - size) {
    return std::unexpected(fmt::format("archive data too large at entry: {}", entry_name));
  }

  // First find how much of the path exists, so that a refused name changes nothing.
  std::uint32_t at = 0;
  std::size_t depth = 0;
  // Leaves `at` on the deepest existing folder and `depth` on the first part missing from it. With
  // only folder "a" present, "a/b/c.txt" stops at depth 1 with `at` on "a". Finding the last part
  // is a duplicate, whether it names a file or a folder, so past this loop at least one part is
  // still to be added.
  for (; depth < parts.size(); ++depth) {
    const auto& folder = writer.nodes[at];
    const auto found = folder.by_name.find(parts[depth]);
    if (found == folder.by_name.end()) break;
    const auto& child = writer.nodes[found->second];
    if (depth + 1 == parts.size()) return std::unexpected(fmt::format("duplicate entry: {}", entry_name));
    if (!child.is_directory) return std::unexpected(fmt::format("entry lies below a file: {}", entry_name));
    at = found->second;
  }

  // The header's length with this entry: the folders it adds, then its file node. Refused as
  // soon as it passes the readers' limit, before the rest of a large tree is read.
  std::uint64_t header_length = writer.header_length;
  // A comma is due only in the folder that exists already. A folder created for this entry holds
  // nothing before its one new member, hence the reset to false in the loop.
  bool after_another = !writer.nodes[at].children.empty();
  for (std::size_t folder = depth; folder + 1 < parts.size(); ++folder) {
    header_length += member_length(parts[folder], kFolderNodeLength, after_another);
    after_another = false;
  }
  // The offset measured here is writer.data_size, the same value the node gets below, so its
  // digits are counted correctly.
  header_length += member_length(parts.back(), file_node_length(writer.data_size, size, executable, integrity),
                                 after_another);
  if (header_length > header_length_limit()) return std::unexpected(header_too_large(header_length));

  // Works with indices because push_back may move the nodes; a reference to the parent taken
  // before it would dangle. The child goes into both the ordered list, which decides the order in
  // the header, and the name lookup, which later entries search.
  auto attach = [&writer](std::uint32_t parent, std::string_view name, ArchiveWriter::Node node) {
    const auto index = static_cast<std::uint32_t>(writer.nodes.size());
    node.name = std::string(name);
    writer.nodes.push_back(std::move(node));
    writer.nodes[parent].children.push_back(index);
    writer.nodes[parent].by_name.emplace(std::string(name), index);
    return index;
  };
  for (; depth + 1 < parts.size(); ++depth) {
    ArchiveWriter::Node folder;
    folder.is_directory = true;
    at = attach(at, parts[depth], std::move(folder));
  }

  ArchiveWriter::Node file;
  // The file starts where the data added so far ends; the offset counts from the start of the data
  // region, not of the archive.
  file.offset = writer.data_size;
  file.size = size;
  file.executable = executable;
  file.hash = std::move(integrity.hash);
  file.blocks = std::move(integrity.blocks);
  attach(at, parts.back(), std::move(file));
  // Both totals are stored last, once the nodes are in place, and the next entry builds on them.
  writer.data_size += size;
  writer.header_length = header_length;
  return {};
}

}  // namespace


std::uint64_t measure_header_entry(HeaderMeasure& measure, std::string_view entry_name, std::uint64_t size,
                                   bool executable) {
  // Each folder, "" the root, is in the set once it has a member.
  std::string folder;
  std::size_t start = 0;
  // Goes through the folders of the name only; the text after the last "/" is left for the file
  // node below. `folder` holds the full path so far, so equal names under different parents stay
  // apart.
  for (std::size_t slash; (slash = entry_name.find('/', start)) != std::string_view::npos; start = slash + 1) {
    const std::string_view part = entry_name.substr(start, slash - start);
    std::string child = folder.empty() ? std::string(part) : folder + "/" + std::string(part);
    if (!measure.folders.contains(child)) {
      // insert reports false when the parent already had a member, which is when a comma is
      // needed. A folder is counted only while it is missing from the set, and it enters the set
      // when its own first member is counted, within this same call. From length 12, "a/b" of 5
      // bytes adds 16 for "a" and 234 for "b", giving 262; "a/c" of 5 bytes then adds only 235,
      // comma included.
      measure.length += member_length(part, kFolderNodeLength, !measure.folders.insert(folder).second);
    }
    folder = std::move(child);
  }
  // SHA-256 digests of 64 hex digits: the whole file's, and one a block for a file of any bytes.
  constexpr std::uint64_t kDigestLength = 64;
  // Rounds up without adding to `size` first, which could overflow near the top of the range:
  // 4194304 bytes give 1 block, 4194305 give 2.
  const std::uint64_t blocks = (size / kIntegrityBlockSize) + (size % kIntegrityBlockSize != 0 ? 1 : 0);
  measure.length += member_length(
      entry_name.substr(start),
      file_node_length(measure.data_size, size, executable, kDigestLength, blocks, blocks * kDigestLength),
      !measure.folders.insert(folder).second);
  measure.data_size += size;
  return measure.length;
}

std::expected<std::vector<std::uint8_t>, std::string> archive_front(const ArchiveWriter& writer) {
  try {
    // Leaves the writer as it is, and reserves no memory for the file data, which the caller
    // writes itself.
    return front_bytes(writer, 0, 0, false);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
}

std::expected<std::vector<std::uint8_t>, std::string> finish_archive(ArchiveWriter& writer, std::size_t front_room,
                                                                     std::size_t back_room) {
  try {
    return finish_into_buffer(writer, front_room, back_room);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
}

namespace {

// The size fields and the padded header JSON after `front_room` zero bytes; with
// `room_for_data`, in a buffer that has room for the file data and `back_room` bytes behind.
std::expected<std::vector<std::uint8_t>, std::string> front_bytes(const ArchiveWriter& writer, std::size_t front_room,
                                                                  std::size_t back_room, bool room_for_data) {
  const std::string json = header_json(writer);
  // The length of the real text, not writer.header_length, is what gets checked and written.
  const std::uint64_t j = json.size();
  // Refused at the readers' limit, before anything is written: preview and inspection open
  // every header the packer writes.
  if (j > header_length_limit()) return std::unexpected(header_too_large(j));
  static_assert(std::uint64_t{kMaxHeaderLength} + 3 + 8 <= std::numeric_limits<std::uint32_t>::max(),
                "the size fields hold P + 8");
  // Rounds up to a multiple of 4: a JSON of 246 bytes gives P = 248, size fields 4, 256, 252 and
  // 246, and data starting at 16 + 248 = 264.
  const std::uint64_t p = (j + 3) / 4 * 4;
  const std::uint64_t total = 16 + p + writer.data_size;
  const std::uint64_t room = static_cast<std::uint64_t>(front_room) + back_room;
  // A sum smaller than one of its terms has wrapped around. The second test keeps the total plus
  // the room within what size_t can hold.
  if (total < writer.data_size || total > std::numeric_limits<std::size_t>::max() - room) {
    return std::unexpected("archive too large");
  }
  std::vector<std::uint8_t> out;
  // Reserving everything at once matters for large archives: growing while the contents are
  // appended would need the old and the new buffer at the same time.
  out.reserve(static_cast<std::size_t>(room_for_data ? total + room : 16 + p + front_room));
  out.resize(front_room, 0);
  put_u32(out, 4);
  put_u32(out, static_cast<std::uint32_t>(p + 8));
  put_u32(out, static_cast<std::uint32_t>(p + 4));
  put_u32(out, static_cast<std::uint32_t>(j));
  out.insert(out.end(), json.begin(), json.end());
  // Adds the P - J zero bytes behind the JSON.
  out.resize(static_cast<std::size_t>(front_room + 16 + p), 0);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> finish_into_buffer(ArchiveWriter& writer, std::size_t front_room,
                                                                         std::size_t back_room) {
  auto front = front_bytes(writer, front_room, back_room, true);
  // The contents are still untouched at this point, so a failure here loses no file data.
  if (!front) return front;
  std::vector<std::uint8_t> out = std::move(*front);
  for (auto& content : writer.contents) {
    out.insert(out.end(), content.begin(), content.end());
    // Swapping with an empty vector releases the allocation, where clear() would keep its
    // capacity.
    std::vector<std::uint8_t>().swap(content);  // give each file's memory back as soon as it is copied
  }
  // The nodes and data_size stay, so the writer must not be finished again: its header would
  // describe data it no longer holds.
  writer.contents.clear();
  out.resize(out.size() + back_room, 0);
  return out;
}

}  // namespace

}  // namespace package
