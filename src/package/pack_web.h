#pragma once
// Folder packing: the body of `pack_web_to_zemo`, and the walk, filter and archive steps that
// packing and signing and the installer build run too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/archive/glob.h"
#include "package/pack_options.h"

namespace package {

// The command's answer.
struct PackResult {
  std::string message;      // "Packed {} files into ZEMO: {}"
  std::string output_file;  // the output path after the extension rule, as display text
  std::uint64_t packed_count = 0;
  std::uint64_t unpacked_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t duration_ms = 0;
};

// Packs `source_dir` into an unsigned (scrambled) package at `output_file`, whose extension is
// forced to "zemo". `access_token` is accepted and not used. Absent options mean all defaults.
// Fails with one message, checking in this order: "source_dir does not exist or is not a
// directory", "failed to create output dir: {}", the unpack matcher's texts, "failed to read
// source_dir: {}" (the folder itself cannot be listed), the hidden test's text, then per file
// "failed to strip prefix: prefix not found", "failed to open file {}: {}", "failed to read file
// {}: {}" (the path in quoted form and the system's text), "failed to write asar entry: {}",
// then "failed to finalize asar: {}" and "failed to write zemo file: {}". A failed run leaves
// any earlier package at the output path as it was.
std::expected<PackResult, std::string> pack_web_to_zemo(const std::filesystem::path& source_dir,
                                                         const std::filesystem::path& output_file,
                                                         const std::optional<std::string>& access_token,
                                                         const std::optional<PackOptions>& options);

// --- Steps, in the order a run uses them -----------------------------------------------------

// Fails with "source_dir does not exist or is not a directory" unless `source` is a folder
// (links followed).
std::expected<void, std::string> check_source_dir(const std::filesystem::path& source);

// Keeps the path when the final component's extension (the text after its last full stop; a
// name whose only full stop is its first character has none) is "zemo" in ASCII letters of
// either case; otherwise replaces the extension by "zemo" or adds it. Trailing separators are
// dropped first ("dir/" gives "dir.zemo"); a path without a final name ("/", "..") is kept.
std::filesystem::path force_zemo_extension(const std::filesystem::path& path);

// The forced output path, with its parent folder and every missing ancestor created. Fails with
// "failed to create output dir: {}" and the system's text.
std::expected<std::filesystem::path, std::string> prepare_output_path(const std::filesystem::path& output_file);

// The canonical absolute form, or the path as given when that fails (e.g. it does not exist).
std::filesystem::path canonicalize_or_keep(const std::filesystem::path& path);

// Nothing for an empty list; otherwise every pattern compiled in order (as given). Fails with
// "invalid unpack pattern '{}': {}" for the first pattern that does not compile.
std::expected<std::optional<GlobSet>, std::string> build_unpack_matcher(const std::vector<std::string>& patterns);

// The path of `file` below the source: the source as given removed from its front component by
// component, else the canonical source from the front of the file's canonical form. Empty and
// "." components are ignored on both sides. Fails with "failed to strip prefix: prefix not found".
std::expected<std::filesystem::path, std::string> relative_entry_path(const std::filesystem::path& file,
                                                                      const std::filesystem::path& source,
                                                                      const std::filesystem::path& canonical_source);

// True when any component of the relative path (as text) begins with a full stop.
std::expected<bool, std::string> is_hidden_entry(const std::filesystem::path& file,
                                                 const std::filesystem::path& source,
                                                 const std::filesystem::path& canonical_source);

// The components of a relative path as text (U+FFFD for invalid parts) joined with "/".
std::string archive_entry_name(const std::filesystem::path& relative);

// Stable sort by the full path texts (U+FFFD for invalid parts), byte by byte; a prefix first.
void sort_by_path_text(std::vector<std::filesystem::path>& files);

// Walks `source` and keeps the plain files (after links are resolved when `follow_symlinks`),
// leaving out the file whose canonical form is `canonical_output` and, unless
// `include_hidden`, hidden files; sorted when `sort_by_path`, else in walk order. Items the
// walker cannot read are skipped. Fails with "failed to read source_dir: {}" when the source
// itself cannot be listed, or with the hidden test's message.
std::expected<std::vector<std::filesystem::path>, std::string> collect_pack_files(
    const std::filesystem::path& source, const std::filesystem::path& canonical_source,
    const std::filesystem::path& canonical_output, const PackOptions& options);

// A file's whole content. Fails with `open_failed` or `read_failed` formatted with the quoted
// path and the system's text.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path,
                                                                      std::string_view open_failed,
                                                                      std::string_view read_failed);

// The failure texts of the archive step; each "{}" takes, in order, the quoted path and the
// system's text (open, read) or the writer's description (add, finish).
struct ArchiveTexts {
  std::string_view open_failed = "failed to open file {}: {}";
  std::string_view read_failed = "failed to read file {}: {}";
  std::string_view add_failed = "failed to write asar entry: {}";
  std::string_view finish_failed = "failed to finalize asar: {}";
};

struct BuiltArchive {
  std::vector<std::uint8_t> bytes;  // the plain archive
  std::uint64_t packed_count = 0;
  std::uint64_t unpacked_count = 0;
  std::uint64_t total_bytes = 0;
};

// Reads every file in list order into a new archive under its entry name, flagged executable
// when the matcher matches the name, and finishes it. Each file is read once and hashed once
// per digest the format needs.
std::expected<BuiltArchive, std::string> build_archive(const std::vector<std::filesystem::path>& files,
                                                       const std::filesystem::path& source,
                                                       const std::filesystem::path& canonical_source,
                                                       const std::optional<GlobSet>& matcher,
                                                       const ArchiveTexts& texts = {});

}  // namespace package
