#include "installer/installed_files.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "installer/windows_names.h"
#include "platform/file_status.h"
#include "platform/folder_walk.h"
#include "text/ascii.h"
#include "text/path_text.h"
#include "text/utf16.h"

namespace installer {

namespace {

using Failure = std::unexpected<std::string>;

std::vector<std::string_view> split_names(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const auto cut = path.find_first_of("/\\");
    const std::string_view name = path.substr(0, cut);
    if (!name.empty() && name != ".") names.push_back(name);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return names;
}

// "*" any run of characters, "?" one character (a byte here: the names are compared as UTF-8,
// so "?" stands for one character only in ASCII), letters in either case.
bool glob_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || text::ascii_lower(pattern[p]) == text::ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The refusal of one path step that Windows or the script cannot carry, shown as `shown`; empty
// when it can be carried.
std::string name_refusal(std::string_view name, std::string_view shown) {
  // makensis expands "$\" and "${" in the run-time strings that name the folders.
  const bool expanded = name.find("$\\") != std::string_view::npos || name.find("${") != std::string_view::npos;
  switch (expanded ? WindowsNameFault::Characters : windows_name_fault(name)) {
    case WindowsNameFault::None: return {};
    case WindowsNameFault::Characters: return fmt::format("应用目录中的文件名无法用于 Windows: {}", shown);
    case WindowsNameFault::Device: return fmt::format("应用目录中的文件名无法用于 Windows (设备名): {}", shown);
    case WindowsNameFault::Trailing: return fmt::format("应用目录中的文件名无法用于 Windows (以空格或句点结尾): {}", shown);
  }
  return {};
}

// The uninstaller reads its list a line at a time into NSIS's strings of 1024 characters, which
// also hold the install folder before the name: a longer line would come in pieces, each taken
// for a path. Windows programs rarely open paths of more than 260 characters anyway.
constexpr std::size_t kLongestPath = 512;

// FNV-1a: the names only tell one product's files, and one build's list, from another's; nothing
// relies on them beyond that.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string windows_path(std::string_view relative) {
  std::string out(relative);
  std::ranges::replace(out, '/', '\\');
  return out;
}

}  // namespace

bool excluded_by(std::string_view relative, std::string_view pattern) {
  const bool anchored = pattern.find_first_of("/\\") != std::string_view::npos;
  const auto wanted = split_names(pattern);
  if (wanted.empty()) return false;
  const auto names = split_names(relative);
  if (anchored) {
    if (names.size() < wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (!glob_matches(wanted[i], names[i])) return false;
    }
    return true;
  }
  // A bare name: the entry itself or any folder above it.
  return std::ranges::any_of(names, [&](std::string_view name) { return glob_matches(wanted.front(), name); });
}

std::expected<InstalledFiles, std::string> list_installed_files(const std::filesystem::path& app_dir,
                                                                const std::vector<std::string>& excludes) {
  // By folder, then by name: each folder's SetOutPath line comes once, before its files.
  std::map<std::string, std::vector<InstalledFile>> by_folder;
  by_folder[""];
  // Each entry under the form in which Windows compares paths, with its own path: a second entry
  // of the same form would overwrite the first, or put its files into the first's folder.
  std::map<std::u32string, std::string> windows_forms;
  platform::WalkOptions options;
  options.follow_links = true;
  options.unreadable_fails = true;
  // An excluded folder is not even listed: what it holds, readable or not, is none of the build's business.
  const auto excluded = [&](const platform::WalkItem& item) {
    return std::ranges::any_of(excludes, [&](const std::string& pattern) { return excluded_by(item.relative, pattern); });
  };
  auto walked = platform::walk_folder(app_dir, options, [&](const platform::WalkItem& item) -> std::expected<void, std::string> {
    const std::string shown = windows_path(text::lossy_utf8(item.relative));
    // The walk joins the names with "/", which no Linux name holds; a "\" is part of a name.
    // The folders above were checked when they were visited.
    const auto slash = item.relative.rfind('/');
    const std::string name = slash == std::string::npos ? item.relative : item.relative.substr(slash + 1);
    if (auto refused = name_refusal(name, shown); !refused.empty()) return Failure(std::move(refused));
    if (text::utf16le_bytes(item.relative).size() / 2 > kLongestPath) {
      return Failure(fmt::format("应用目录中的路径过长 (超过 {} 个字符): {}", kLongestPath, shown));
    }
    const auto [earlier, added] = windows_forms.emplace(windows_name_key(item.relative), shown);
    if (!added) {
      const auto [first, second] = std::minmax(earlier->second, shown);
      return Failure(fmt::format("应用目录中的文件名无法用于 Windows (仅大小写不同): {} 与 {}", first, second));
    }
    // A followed link back into a folder being walked would install that folder again without end.
    if (item.leads_back) return {};
    if (item.kind == platform::FileKind::Directory) {
      by_folder[windows_path(item.relative)];
      return {};
    }
    if (item.kind != platform::FileKind::File) return Failure(fmt::format("应用目录中的 {} 不是普通文件", shown));
    const auto status = platform::file_status(item.path, true);
    if (!status) return Failure(fmt::format("读取应用目录失败: {}: {}", shown, status.error()));
    if (status->size >= kInstallerDataLimit) {
      return Failure(fmt::format("应用目录中的文件过大: {} 为 {} 字节，安装包中的单个文件须小于 {} 字节 (2 GiB)", shown,
                                 status->size, kInstallerDataLimit));
    }
    const std::string folder = slash == std::string::npos ? std::string() : windows_path(item.relative.substr(0, slash));
    by_folder[folder].push_back({folder, name, item.path, status->size});
    return {};
  }, excluded);
  if (!walked) {
    const platform::WalkError& error = walked.error();
    if (error.failure == platform::WalkFailure::Visitor) return Failure(error.text);
    const std::string where = error.relative.empty() ? text::path_text(app_dir) : windows_path(text::lossy_utf8(error.relative));
    return Failure(fmt::format("读取应用目录失败: {}: {}", where, error.text));
  }

  InstalledFiles result;
  for (auto& [folder, files] : by_folder) {
    if (!folder.empty()) result.folders.push_back(folder);
    std::ranges::sort(files, {}, &InstalledFile::name);
    for (auto& file : files) {
      result.total_size += file.size;
      result.files.push_back(std::move(file));
    }
  }
  if (result.total_size >= kInstallerDataLimit) {
    return Failure(fmt::format("应用目录中的文件共 {} 字节，一个安装包中的文件须小于 {} 字节 (2 GiB)", result.total_size,
                               kInstallerDataLimit));
  }
  return result;
}

std::string uninstall_list_text(const InstalledFiles& files) {
  std::string lines;
  for (const auto& file : files.files) lines += file.relative() + "\r\n";
  // A folder's name sorts before every name below it, so the reverse order puts each folder
  // after what it holds: the uninstaller's RMDir then finds it empty when nothing else is in it.
  std::vector<std::string> folders = files.folders;
  std::ranges::sort(folders, std::greater<>());
  for (const auto& folder : folders) lines += folder + "\\\r\n";
  return text::utf16le_bytes(lines);
}

std::string uninstall_name_prefix(std::string_view app_id) {
  // Windows takes registry key names without regard to case, so two App IDs that differ only in
  // case share one uninstall entry: they share these files too.
  std::string folded(app_id);
  std::ranges::transform(folded, folded.begin(), text::ascii_lower);
  return fmt::format("uninstall-{:016x}", fnv1a(folded));
}

std::string uninstall_list_name(std::string_view app_id, std::string_view list_text) {
  return fmt::format("{}-{:016x}.files", uninstall_name_prefix(app_id), fnv1a(list_text));
}

}  // namespace installer
