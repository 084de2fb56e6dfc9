/*
 * Packs a source folder into one scrambled .zemo file. pack_web_to_zemo settles the paths and
 * patterns, collect_pack_files lists the files, plan_archive makes the header, and
 * write_scrambled_package streams the archive to disk, then scrambles it in place. build_archive
 * is the other route, which reads every file into memory and returns the finished archive bytes.
 * Paths are compared by components throughout, and the canonical source and output paths are
 * worked out once and handed to the helpers.
 */
#include "package/pack_web.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "crypto/bytes.h"
#include "crypto/digest_worker.h"
#include "crypto/digests.h"
#include "package/archive/archive_writer.h"
#include "package/archive_stream.h"
#include "package/walker.h"
#include "platform/file_read.h"
#include "platform/file_status.h"
#include "platform/file_write.h"
#include "platform/io_buffer.h"
#include "platform/path_walk.h"
#include "text/ascii.h"
#include "text/path_text.h"
#include "zemo_scramble/zemo_scramble.h"

namespace package {

namespace {

// The texts are the program's own constants; a broken one still gives a readable message.
template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  // The pattern is only known at run time, so a placeholder that does not fit the arguments throws
  // here. The fallback lists the arguments after the raw pattern: "bad {" with a and b gives "bad
  // {: a: b".
  try {
    return fmt::format(fmt::runtime(pattern), args...);
  } catch (const fmt::format_error&) {
    std::string out(pattern);
    ((out += ": ", out += args), ...);
    return out;
  }
}

// Path components for prefix tests: "/" marks an absolute path; empty and "." parts are left
// out, so "dist", "dist/" and "./dist" compare alike.
std::vector<std::string_view> components(const std::filesystem::path& path) {
  // The parts are views into the path's own text, so the path must outlive the result. ".." is
  // kept as an ordinary part and not resolved. "/a//b/" gives "/", "a" and "b".
  std::string_view s = path.native();
  std::vector<std::string_view> parts;
  if (!s.empty() && s.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= s.size()) {
    auto slash = s.find('/', start);
    if (slash == std::string_view::npos) slash = s.size();
    const auto part = s.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// Compares whole components, so "/srv/site2" is not taken to lie under "/srv/site". A path equal
// to the prefix gives an empty path, while nullopt means that the prefix does not match.
std::optional<std::filesystem::path> strip_components(const std::filesystem::path& path,
                                                      const std::filesystem::path& prefix) {
  const auto whole = components(path);
  const auto front = components(prefix);
  if (front.size() > whole.size() || !std::equal(front.begin(), front.end(), whole.begin())) return std::nullopt;
  std::filesystem::path rest;
  for (std::size_t i = front.size(); i < whole.size(); ++i) rest /= std::filesystem::path(std::string(whole[i]));
  return rest;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

}  // namespace

std::expected<void, std::string> check_source_dir(const std::filesystem::path& source) {
  // The overload with an error code does not throw; a folder that cannot be examined counts as
  // missing.
  std::error_code ec;
  if (!std::filesystem::is_directory(source, ec)) {
    return std::unexpected("source_dir does not exist or is not a directory");
  }
  return {};
}

// Replaces the last extension or adds one: "app.tar" and "app" both become "app.zemo", ".env"
// becomes ".env.zemo" because a leading dot starts no extension, and "app.ZEMO" keeps its
// spelling. Trailing slashes are dropped first, so "out/" becomes "out.zemo". A path without a
// usable name, such as "/" or "..", comes back as given.
std::filesystem::path force_zemo_extension(const std::filesystem::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const auto slash = s.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(s).substr(name_at);
  if (name.empty() || name == "." || name == "..") return path;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::filesystem::path(s + ".zemo");
  const auto ext = name.substr(dot + 1);
  const bool is_zemo = text::equals_ascii_ignoring_case(ext, "zemo");
  if (is_zemo) return std::filesystem::path(s);
  // Cuts just after the dot: for "out/app.tar" name_at is 4 and dot is 3, so the first 8
  // characters, "out/app.", are kept.
  return std::filesystem::path(s.substr(0, name_at + dot + 1) + "zemo");
}

std::expected<std::filesystem::path, std::string> prepare_output_path(const std::filesystem::path& output_file) {
  auto output = force_zemo_extension(output_file);
  const auto parent = output.parent_path();
  // A bare file name has no parent, and then there is no folder to create.
  if (!parent.empty()) {
    if (auto made = platform::create_folders(parent); !made) {
      return std::unexpected(fmt::format("failed to create output dir: {}", made.error()));
    }
  }
  return output;
}

// A path that cannot be resolved is returned unchanged, so callers must not assume that the result
// is absolute or free of links.
std::filesystem::path canonicalize_or_keep(const std::filesystem::path& path) {
  return platform::canonical_path(path).value_or(path);
}

std::expected<std::optional<GlobSet>, std::string> build_unpack_matcher(const std::vector<std::string>& patterns) {
  // No patterns gives an empty optional rather than an empty set, and add_files then marks no
  // entry as executable.
  if (patterns.empty()) return std::optional<GlobSet>{};
  GlobSet set;
  set.globs.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    auto glob = compile_glob(pattern);
    if (!glob) return std::unexpected(fmt::format("invalid unpack pattern '{}': {}", pattern, glob.error()));
    set.globs.push_back(std::move(*glob));
  }
  return std::optional<GlobSet>{std::move(set)};
}

std::expected<std::filesystem::path, std::string> relative_entry_path(const std::filesystem::path& file,
                                                                      const std::filesystem::path& source,
                                                                      const std::filesystem::path& canonical_source) {
  // The paths as written are tried first, which needs no file system lookup and keeps the names
  // the walk saw. Only when they do not match are both sides compared in canonical form, and the
  // entry is then named after the file's resolved place. For source "web", "web/js/app.js" gives
  // "js/app.js".
  if (auto rest = strip_components(file, source)) return *rest;
  if (auto rest = strip_components(canonicalize_or_keep(file), canonical_source)) return *rest;
  return std::unexpected("failed to strip prefix: prefix not found");
}

std::expected<bool, std::string> is_hidden_entry(const std::filesystem::path& file,
                                                 const std::filesystem::path& source,
                                                 const std::filesystem::path& canonical_source) {
  // Only the part below the source is looked at, so a source that itself lies in a folder such as
  // ".cache" does not hide all its files. A dot folder hides everything beneath it: "js/.tmp/a.js"
  // is hidden.
  auto relative = relative_entry_path(file, source, canonical_source);
  if (!relative) return std::unexpected(relative.error());
  for (const auto part : components(*relative)) {
    // A full stop is one byte in UTF-8 and never part of an invalid sequence, so the raw first
    // byte decides exactly as the lossy text would.
    if (part.front() == '.') return true;
  }
  return false;
}

// Joins the parts with "/" and neither a leading nor a doubled slash: "./js//app.js" becomes
// "js/app.js". The unpack patterns are matched against this same text.
std::string archive_entry_name(const std::filesystem::path& relative) {
  std::string name;
  for (const auto part : components(relative)) {
    if (!name.empty()) name.push_back('/');
    name += text::lossy_utf8(part);
  }
  return name;
}

void sort_by_path_text(std::vector<std::filesystem::path>& files) {
  // Each key remembers its path's index, so the text is made once per path and not in every
  // comparison. The indices are unique, so each path is moved out just once below.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) keys.emplace_back(text::path_text(files[i]), i);
  // std::string compares bytes as unsigned values, so this is plain byte order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::filesystem::path> sorted;
  sorted.reserve(files.size());
  for (auto& key : keys) sorted.push_back(std::move(files[key.second]));
  files = std::move(sorted);
}

std::expected<std::vector<std::filesystem::path>, std::string> collect_pack_files(
    const std::filesystem::path& source, const std::filesystem::path& canonical_source,
    const std::filesystem::path& canonical_output, const PackOptions& options) {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> stopped;  // the visitor's own message, kept apart from the walker's
  const auto output_name = canonical_output.filename();
  auto walked = walk_folder(source, options.follow_symlinks, [&](const WalkItem& item) -> std::expected<void, std::string> {
    if (item.kind != WalkKind::File) return {};
    // Self-exclusion: the canonical form of a file that is not a link keeps its own last
    // component, so only a same-named file or a link can be the output; others skip the lookup.
    if (item.is_link || item.path.filename() == output_name) {
      // Leaves out the package that an earlier run wrote inside the source folder; otherwise it
      // would be packed into its own successor.
      if (same_components(canonicalize_or_keep(item.path), canonical_output)) return {};
    }
    if (!options.include_hidden) {
      auto hidden = is_hidden_entry(item.path, source, canonical_source);
      if (!hidden) {
        // The walk can only be ended by returning an error, which would come back looking like a
        // failure of the walker. The copy in stopped is tested first, so this text reaches the
        // caller without the "failed to read source_dir" prefix.
        stopped = hidden.error();
        return std::unexpected(hidden.error());
      }
      if (*hidden) return {};
    }
    files.push_back(item.path);
    return {};
  });
  if (stopped) return std::unexpected(*stopped);
  if (!walked) return std::unexpected(fmt::format("failed to read source_dir: {}", walked.error()));
  // Without sorting, the entries keep the order in which the walk reported them, and that becomes
  // the archive's order.
  if (options.sort_by_path) sort_by_path_text(files);
  return files;
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path,
                                                                      std::string_view open_failed,
                                                                      std::string_view read_failed) {
  // Opened without blocking and only as a regular file: the walk saw a file, but the entry can
  // have been replaced by a pipe or a device since.
  auto bytes = platform::read_regular_file(path);
  if (bytes) return std::move(*bytes);
  // Something other than a regular file counts as failing to open; the remaining error kinds count
  // as failing to read. Both texts get the quoted path first, then the system's text.
  const bool at_open = bytes.error().kind == platform::FileErrorKind::Open || bytes.error().kind == platform::FileErrorKind::NotRegular;
  return std::unexpected(format_text(at_open ? open_failed : read_failed, text::quoted_path(path), bytes.error().text));
}

namespace {

// Reads every file into the writer; the counters go into `built`.
std::expected<void, std::string> add_files(ArchiveWriter& writer, BuiltArchive& built,
                                           const std::vector<std::filesystem::path>& files,
                                           const std::filesystem::path& source,
                                           const std::filesystem::path& canonical_source,
                                           const std::optional<GlobSet>& matcher, const ArchiveTexts& texts) {
  // Stops at the first file that fails, in list order. The counters change only after the writer
  // has accepted an entry, so they never include a failed one.
  for (const auto& file : files) {
    auto relative = relative_entry_path(file, source, canonical_source);
    if (!relative) return std::unexpected(relative.error());
    const std::string name = archive_entry_name(*relative);
    const bool executable = matcher && glob_set_matches(*matcher, name);
    auto bytes = read_whole_file(file, texts.open_failed, texts.read_failed);
    if (!bytes) return std::unexpected(bytes.error());
    // The size has to be taken before the bytes are moved into the writer.
    const std::uint64_t size = bytes->size();
    if (auto added = add_archive_file(writer, name, std::move(*bytes), executable); !added) {
      return std::unexpected(format_text(texts.add_failed, added.error()));
    }
    built.total_bytes += size;
    built.packed_count += 1;
    if (executable) built.unpacked_count += 1;
  }
  return {};
}

}  // namespace

// Holds the content of every file until the archive is finished, so memory use grows with the
// folder. On failure the partly filled writer is simply dropped.
std::expected<BuiltArchive, std::string> build_archive(const std::vector<std::filesystem::path>& files,
                                                       const std::filesystem::path& source,
                                                       const std::filesystem::path& canonical_source,
                                                       const std::optional<GlobSet>& matcher,
                                                       const ArchiveTexts& texts) {
  BuiltArchive built;
  ArchiveWriter writer;
  if (auto added = add_files(writer, built, files, source, canonical_source, matcher, texts); !added) {
    return std::unexpected(added.error());
  }
  auto finished = finish_archive(writer);
  if (!finished) return std::unexpected(format_text(texts.finish_failed, finished.error()));
  built.bytes = std::move(*finished);
  return built;
}

namespace {

// The scrambled package of a planned archive, written without holding it: the archive's bytes go
// to the output file behind room for the frame's front while their digest is taken; then, with
// the digest known, the file is scrambled where it lies, part by part on several threads, and
// the front and the CRC-32 are filled in. The file takes the target's place only when whole.
std::expected<void, std::string> write_scrambled_package(const std::filesystem::path& output,
                                                         const PlannedArchive& plan, const ArchiveTexts& texts) {
  auto write_failed = [](const std::string& error) { return fmt::format("failed to write zemo file: {}", error); };
  auto file = platform::AtomicFileWriter::create(output);
  if (!file) return std::unexpected(write_failed(file.error()));
  // Zeros hold the place of the frame's front, which contains the archive's digest and so cannot
  // be written until every byte has been read.
  if (auto r = file->append(std::array<std::uint8_t, zemo_scramble::kBodyAt>{}); !r) return std::unexpected(write_failed(r.error()));

  run_between_passes_hook();
  const std::uint64_t total = plan.length();
  // The digest is taken on a thread of its own while this one reads the files and writes: the
  // write into fresh file pages is the slowest step, and the digest no longer adds to it.
  crypto::Sha256 archive_digest{};
  {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    constexpr std::uint64_t kThreadFrom = std::uint64_t{4} << 20;  // shorter archives: no thread
    auto digest = crypto::Sha256Worker::start(4, kPiece, total >= kThreadFrom);
    if (!digest) return std::unexpected(write_failed(std::string(kOutOfMemory)));
    // The block ends the reading pass: its file reader and the digest's buffers are released
    // before the buffers for the parallel pass are allocated.
    ArchiveBytes bytes(plan, texts);
    for (std::uint64_t done = 0; done < total;) {
      // The archive bytes are produced straight into the digest worker's buffer, so hashing and
      // writing share one copy.
      const std::span<std::uint8_t> buffer = (*digest)->next();
      auto got = bytes(buffer);
      // This text already names the file and the failure, so it goes out without the "failed to
      // write zemo file" prefix.
      if (!got) return std::unexpected(got.error());
      // A count of zero would leave done unchanged and the loop would never end.
      if (*got == 0) break;
      (*digest)->hand_over(*got);
      // The buffer has been handed over but is still read here, so it must not be altered; the
      // loop asks for another one only after the write is done.
      if (auto r = file->append(buffer.first(*got)); !r) return std::unexpected(write_failed(r.error()));
      done += *got;
    }
    archive_digest = (*digest)->finish();
  }

  // Parts of 1 MiB, a multiple of the scrambler's 32 bytes, each read back, scrambled and
  // written over itself on several threads, its CRC-32 kept to be joined in order.
  constexpr std::size_t kPart = std::size_t{1} << 20;
  // The scrambler is set up from the digest of the whole plain archive, which is why scrambling
  // needs a second pass over the output.
  const zemo_scramble::PieceScrambler scrambler(archive_digest);
  // Rounds up, so 2.5 MiB gives three parts, the last of them 0.5 MiB.
  const std::size_t parts = static_cast<std::size_t>((total + kPart - 1) / kPart);
  std::vector<std::uint32_t> crcs(parts, 0);
  // Each part has its own element here and in crcs, so the threads write to different places and
  // need no lock.
  std::vector<std::optional<std::string>> failures(parts);
  // One buffer per thread. When memory is short there may be fewer than asked for, so the thread
  // count below is taken from the buffers that exist; worker then stays a valid index into them.
  auto buffers = make_buffers(static_cast<unsigned>(std::min<std::size_t>(worker_count(), parts)), kPart);
  if (buffers.empty()) return std::unexpected(write_failed(std::string(kOutOfMemory)));
  std::atomic<bool> failed{false};
  for_each_index(parts, static_cast<unsigned>(buffers.size()), [&](unsigned worker, std::size_t i) {
    // After one failure the parts not yet begun are skipped, since the output is going to be given
    // up anyway.
    if (failed) return;
    const std::uint64_t at = std::uint64_t{i} * kPart;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, total - at));
    const std::span<std::uint8_t> part(buffers[worker]->data(), n);
    auto got = file->read_at(zemo_scramble::kBodyAt + at, part);
    // A short read is a failure too, because the rest of the buffer would hold bytes from another
    // part.
    if (!got || *got != n) {
      failures[i] = write_failed(got ? std::string("the output file ended early") : got.error());
      failed = true;
      return;
    }
    scrambler.scramble(at, total, part);
    // Taken after scrambling, because the CRC-32 covers the bytes as they lie in the file; a
    // reader checks it before restoring them.
    crcs[i] = zemo_scramble::crc32_piece(part);
    if (auto r = file->write_at(zemo_scramble::kBodyAt + at, part); !r) {
      failures[i] = write_failed(r.error());
      failed = true;
    }
  });
  buffers.clear();
  // Looked through in part order, so when several threads fail, the lowest recorded part gives the
  // text, whichever failed first in time.
  for (const auto& failure : failures)
    if (failure) return std::unexpected(*failure);
  std::uint32_t crc = zemo_scramble::crc32_piece({});
  for (std::size_t i = 0; i < parts; ++i) {
    const std::uint64_t n = std::min<std::uint64_t>(kPart, total - std::uint64_t{i} * kPart);
    // Joining depends on order and on the length of the part being added. For 2.5 MiB the lengths
    // are 1048576, 1048576 and 524288; a full length for the last one would give a wrong sum.
    crc = zemo_scramble::crc32_join(crc, crcs[i], n);
  }
  if (auto r = file->write_at(0, zemo_scramble::frame_front(archive_digest)); !r) return std::unexpected(write_failed(r.error()));
  std::array<std::uint8_t, zemo_scramble::kCrcSize> crc_bytes{};
  crypto::put_u32_le(crc_bytes.data(), crc);
  // The CRC-32 goes behind the body as the file's last four bytes, little-endian, where a reader
  // looks for it. It does not cover the front.
  if (auto r = file->append(crc_bytes); !r) return std::unexpected(write_failed(r.error()));
  if (auto r = file->commit(); !r) return std::unexpected(write_failed(r.error()));
  return {};
}

}  // namespace

std::expected<PackResult, std::string> pack_web_to_zemo(const std::filesystem::path& source_dir,
                                                         const std::filesystem::path& output_file,
                                                         const std::optional<std::string>& /*access_token*/,
                                                         const std::optional<PackOptions>& options_arg) {
  // Absent options mean every default: hidden files left out, links not followed, walk order kept
  // and no unpack patterns.
  const PackOptions options = options_arg.value_or(PackOptions{});
  if (auto ok = check_source_dir(source_dir); !ok) return std::unexpected(ok.error());
  auto output = prepare_output_path(output_file);
  if (!output) return std::unexpected(output.error());
  const auto canonical_source = canonicalize_or_keep(source_dir);
  // Resolved only after the extension is settled and the folder exists, so self-exclusion compares
  // against the path that is really written.
  const auto canonical_output = canonicalize_or_keep(*output);
  // Patterns are compiled before the walk, so a bad one fails before any source file is read,
  // though the output folder may already have been created.
  auto matcher = build_unpack_matcher(options.unpack_patterns);
  if (!matcher) return std::unexpected(matcher.error());

  const auto started = std::chrono::steady_clock::now();
  auto files = collect_pack_files(source_dir, canonical_source, canonical_output, options);
  if (!files) return std::unexpected(files.error());
  auto plan = plan_archive(*files, source_dir, canonical_source, *matcher, ArchiveTexts{});
  if (!plan) return std::unexpected(plan.error());
  // The plan has its own list of sources, so the paths collected here are no longer needed while
  // the package is written.
  files->clear();
  if (auto written = write_scrambled_package(*output, *plan, ArchiveTexts{}); !written) {
    return std::unexpected(written.error());
  }
  const PlannedArchive& counts = *plan;

  PackResult result;
  // Reports the path with its forced extension, which can differ from the one the caller passed.
  result.output_file = text::path_text(*output);
  result.message = fmt::format("Packed {} files into ZEMO: {}", counts.packed_count, result.output_file);
  result.packed_count = counts.packed_count;
  result.unpacked_count = counts.unpacked_count;
  result.total_bytes = counts.total_bytes;
  // The time covers the walk, the planning and the writing, but not the checks and path work
  // before them.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  result.duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return result;
}

}  // namespace package
