// Archive header reader and entry tree on arbitrary bytes: the input is taken as an archive (the
// 16-byte prefix, then the JSON header) and must give a tree or a message, never a crash, a
// recursion too deep for the stack or an allocation the length word alone asked for.
#include <cstddef>
#include <cstdint>
#include <span>

#include "package/archive/archive_reader.h"
#include "package/archive/entry_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto header = package::read_asar_header(bytes);
  if (!header) return 0;
  auto tree = package::build_entry_tree(*header, "package");
  if (!tree) return 0;
  // Writing the answer walks the whole tree too.
  (void)package::tree_node_to_json(tree->root).dump();
  return 0;
}
