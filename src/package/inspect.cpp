#include "package/inspect.h"

#include "package/archive/archive_reader.h"
#include "package/package_file.h"
#include "zemo_scramble/zemo_scramble.h"

namespace package {

std::expected<EntryTree, std::string> read_entry_tree(std::span<const std::uint8_t> file, std::string_view label) {
  // A plain archive is read where it lies; only a scrambled one needs a restored copy.
  if (!zemo_scramble::is_scrambled(file)) {
    auto header = read_asar_header(file);
    if (!header) return std::unexpected(header.error());
    return build_entry_tree(*header, label);
  }
  auto archive = zemo_scramble::unscramble_archive(file);
  if (!archive) return std::unexpected(archive.error());
  auto header = read_asar_header(*archive);
  if (!header) return std::unexpected(header.error());
  return build_entry_tree(*header, label);
}

std::expected<InspectResult, std::string> inspect_zemo(std::string_view path) {
  auto file = read_package_file(path);
  if (!file) return std::unexpected(file.error());
  const std::string label = package_label(path);
  auto tree = read_entry_tree(*file, label);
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
