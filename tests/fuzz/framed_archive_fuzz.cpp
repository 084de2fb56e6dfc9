// The read-only package path behind the scrambled frame: the input is taken as an archive and
// framed the way packing frames it (digest and CRC-32 computed), so every mutation passes the
// frame's checks and reaches the archive header reader and the entry tree. Must give a tree or
// a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "json/writer.h"
#include "package/inspect.h"
#include "zemo_scramble/zemo_scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  const auto package = zemo_scramble::scramble_archive(archive);
  auto framed = package::read_entry_tree(package, "package");
  // The frame is sound, so the answer must be the plain archive's own (unless the input itself
  // starts like a package, which the plain read then unscrambles).
  if (zemo_scramble::is_scrambled(archive)) return 0;
  auto plain = package::read_entry_tree(archive, "package");
  if (framed.has_value() != plain.has_value()) std::abort();
  if (!framed) {
    if (framed.error() != plain.error()) std::abort();
    return 0;
  }
  const std::string text = json::write_compact(package::tree_node_to_json(framed->root));
  if (text != json::write_compact(package::tree_node_to_json(plain->root))) std::abort();
  return 0;
}
