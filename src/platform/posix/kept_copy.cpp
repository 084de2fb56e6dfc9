#include "platform/posix/kept_copy.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_lock.h"
#include "platform/file_write.h"
#include "platform/posix/file_pieces.h"
#include "platform/random_bytes.h"
#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"

namespace platform {

namespace {

// Beside the file and named after it, so that a user who finds it after a killed write knows
// what it holds, and the mend at the next touch finds it; the random tag keeps it from taking any
// other file's name. Room for the tag within a name's 255 bytes.
std::string kept_copy_stem(const std::string& file) { return file.substr(0, 200) + ".brisolet-"; }
constexpr std::string_view kKeptCopySuffix = ".backup";

}  // namespace

std::expected<std::string, int> kept_copy_name(const std::string& file) {
  auto tag = random_name_tag();
  if (!tag) return std::unexpected(EIO);
  return fmt::format("{}{}{}", kept_copy_stem(file), *tag, kKeptCopySuffix);
}

namespace {

bool is_kept_copy_name(std::string_view entry, const std::string& stem) {
  if (!entry.starts_with(stem) || !entry.ends_with(kKeptCopySuffix)) return false;
  return is_random_name_tag(entry.substr(stem.size(), entry.size() - stem.size() - kKeptCopySuffix.size()));
}

// The names in the folder `dir` of the kept copies of its file `file`. A folder that this
// process may not list shows none.
std::expected<std::vector<std::string>, int> kept_copy_names(int dir, const std::string& file) {
  std::vector<std::string> names;
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) {
    if (errno == EACCES) return names;
    return std::unexpected(errno);
  }
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    const int error = errno;
    ::close(listed);
    return std::unexpected(error);
  }
  const std::string stem = kept_copy_stem(file);
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (is_kept_copy_name(entry->d_name, stem)) names.emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(entries);
  if (error != 0) return std::unexpected(error);
  std::ranges::sort(names);
  return names;
}

// A kept copy that no write holds any longer: the copy's lock (flock) is held by the write that
// made it until the file is rewritten, and by the mend that puts it back.
struct KeptCopy {
  std::string name;
  int fd = -1;  // reads the copy; owned by `lock`
  FileLock lock;
  std::uint64_t size = 0;
};

// The kept copies of the file `file` (its fstat `st`) in the folder `dir` that no one holds: a
// regular file of the file's owner or of this process's user, which the rule for shared folders
// trusts. One that is held belongs to a write under way, which the mend leaves alone.
std::expected<std::vector<KeptCopy>, int> unheld_kept_copies(int dir, const std::vector<std::string>& names,
                                                             const struct stat& file,
                                                             const std::filesystem::path& folder_path) {
  std::vector<KeptCopy> copies;
  for (const auto& name : names) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    FileLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
    if (st.st_uid != file.st_uid && st.st_uid != ::geteuid()) continue;
    if (!check_shared_folder_rule(EntryUse::write_file, st, dir, folder_path / name)) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;
      return std::unexpected(errno);
    }
    // Still the copy by that name, not one a mend put back and removed meanwhile.
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
        named.st_dev != st.st_dev) {
      continue;
    }
    copies.push_back(KeptCopy{name, fd, std::move(lock), static_cast<std::uint64_t>(st.st_size)});
  }
  return copies;
}

}  // namespace

int copy_over(int from, int to, std::uint64_t size) {
  auto copied = copy_file_content(from, size, [to](std::uint64_t at, std::span<const std::uint8_t> piece) {
    return pwrite_all(to, at, piece);
  });
  if (!copied) return copied.error();
  if (::ftruncate(to, static_cast<off_t>(size)) != 0) return errno;
  return ::fsync(to) == 0 ? 0 : errno;
}

namespace {

// Puts back the text of the kept copy that a rewrite in place cut short left beside the file
// `existing`, reached as `end`, and removes the copy (see mend_cut_rewrite).
std::expected<std::optional<std::string>, std::string> mend_kept_copy(const PathEnd& end, ExistingFile& existing,
                                                                      const std::vector<std::string>& names) {
  const int dir = end.folder.fd();
  auto copies = unheld_kept_copies(dir, names, existing.st, end.folder_path);
  if (!copies) return std::unexpected(system_error_text(copies.error()));
  if (copies->empty()) return std::nullopt;
  const std::string file = end.path().native();
  if (copies->size() > 1) {
    std::string listed;
    for (const auto& copy : *copies) listed += (listed.empty() ? "" : ", ") + (end.folder_path / copy.name).native();
    return fmt::format(
        "left {} as it is beside {} copies of earlier texts that writes cut short left ({}): which of them holds the "
        "text to keep is not known",
        file, copies->size(), listed);
  }
  const KeptCopy& copy = copies->front();
  const std::string copy_path = (end.folder_path / copy.name).native();
  if (const int e = copy_over(copy.fd, existing.fd, copy.size); e != 0) {
    return std::unexpected(fmt::format("could not restore {} from {}: {}", file, copy_path, system_error_text(e)));
  }
  if (::unlinkat(dir, copy.name.c_str(), 0) != 0) {
    return std::unexpected(fmt::format("could not remove {}: {}", copy_path, system_error_text(errno)));
  }
  flush_folder(dir);
  if (::fstat(existing.fd, &existing.st) != 0) return std::unexpected(system_error_text(errno));
  return fmt::format("restored {} from {}, the copy of its earlier text that a write cut short left beside it", file,
                     copy_path);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> mend_if_cut(const PathEnd& end, ExistingFile& existing) {
  auto names = kept_copy_names(end.folder.fd(), end.name);
  if (!names) return std::unexpected(system_error_text(names.error()));
  if (names->empty()) return std::nullopt;
  return mend_kept_copy(end, existing, *names);
}

std::expected<std::optional<std::string>, std::string> mend_cut_rewrite(const std::filesystem::path& path) {
  auto end = walk_to_last_name(path, true);
  if (!end) return std::unexpected(end.error());
  // Most files have none: the folder is listed before the file is opened for writing, which
  // this process may not do with a file it only reads.
  auto names = kept_copy_names(end->folder.fd(), end->name);
  if (!names) return std::unexpected(system_error_text(names.error()));
  if (names->empty()) return std::nullopt;
  ExistingFile existing;
  auto opened = open_existing(end->folder.fd(), end->name, existing);
  if (!opened) return std::unexpected(save_error_text(opened.error()));
  if (!*opened) return std::nullopt;
  if (auto allowed = check_shared_folder_rule(EntryUse::write_file, existing.st, end->folder.fd(), end->path());
      !allowed) {
    return std::unexpected(allowed.error());
  }
  return mend_kept_copy(*end, existing, *names);
}

}  // namespace platform
