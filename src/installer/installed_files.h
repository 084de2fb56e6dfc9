#pragma once
// What an installer puts into its folder: the application folder less the excluded entries. The
// build lists it once; the script names each file, and the uninstaller's list names the same
// files and folders, so an uninstall removes exactly what was installed and nothing a user or
// the program put beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

struct InstalledFile {
  std::string folder;            // the folder below the install folder, "\" between names; empty at the top
  std::string name;              // the file's name
  std::filesystem::path source;  // the file in the application folder
  std::uint64_t size = 0;        // its size when it was listed

  // The path below the install folder, "\" between names.
  std::string relative() const { return folder.empty() ? name : folder + "\\" + name; }
};

struct InstalledFiles {
  // Every folder the installer makes below its own, "\" between names, each after its parent
  // (empty folders of the application folder too).
  std::vector<std::string> folders;
  // Every file, by folder and then by name (byte order).
  std::vector<InstalledFile> files;
  std::uint64_t total_size = 0;  // of all the files
};

// NSIS keeps the sizes and places of an installer's data in signed 32-bit fields: a file of
// 2 GiB or more, or files of 2 GiB or more in all, cannot be held. makensis takes a larger size
// modulo 2^32 (a file of 4 GiB is installed empty) or fails to map the file.
inline constexpr std::uint64_t kInstallerDataLimit = std::uint64_t{1} << 31;

// Whether the entry `relative` below the application folder ("/" or "\" between names) is left
// out by one `excludeFiles` pattern. A pattern with a separator names that path below the
// application folder, a file or a folder with everything below it, and only that; each of its
// names may be a glob. A pattern without one names an entry of that name or glob at any depth,
// and everything below it. Globs take "*" and "?"; letters match in either case, as Windows
// names do. "." names and trailing separators are ignored; an empty pattern names nothing.
bool excluded_by(std::string_view relative, std::string_view pattern);

// Walks `app_dir` (links followed) and lists what is not excluded; an excluded folder is not
// entered. Failures, before anything is compiled:
//   "读取应用目录失败: {}: {}"                        a folder cannot be listed: the folder (or
//                                                    `app_dir` itself), then the system's text
//   "应用目录中的 {} 不是普通文件"                     a pipe, socket, device or a link that leads
//                                                    nowhere (an installer cannot hold it)
//   "应用目录中的文件名无法用于 Windows: {}"           a name that is not UTF-8, or holds a
//                                                    character Windows names cannot (<>:"|?*\ or a
//                                                    control character), or "$\" or "${", which
//                                                    no script line can carry
//   "应用目录中的文件名无法用于 Windows (设备名): {}"   CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 or
//                                                    LPT1-9, with any extension: Windows opens the
//                                                    device
//   "应用目录中的文件名无法用于 Windows (以空格或句点结尾): {}"
//                                                    Windows drops them, and the name becomes another
//   "应用目录中的文件名无法用于 Windows (仅大小写不同): {} 与 {}"
//                                                    two entries of one folder (files or folders)
//                                                    whose names differ only in case, in byte order:
//                                                    on Windows they are one
//   "应用目录中的路径过长 (超过 512 个字符): {}"        the uninstaller could not read it back
//   "应用目录中的文件过大: {} 为 {} 字节，安装包中的单个文件须小于 2147483648 字节 (2 GiB)"
//                                                    a file of kInstallerDataLimit or more
//   "应用目录中的文件共 {} 字节，一个安装包中的文件须小于 2147483648 字节 (2 GiB)"
//                                                    the files together, likewise
//   "读取应用目录失败: {}: {}"                        also for a file whose size cannot be read
// Entries and folders are shown by their path below `app_dir`, "\" between names.
std::expected<InstalledFiles, std::string> list_installed_files(const std::filesystem::path& app_dir,
                                                                const std::vector<std::string>& excludes);

// The uninstaller's list of `files`: UTF-16LE text, one line per entry ended by CR LF, first
// every file, then every folder with a "\" at its end, deepest first.
std::string uninstall_list_text(const InstalledFiles& files);

// What names one product's own files in an install folder: "uninstall-{16 hex digits}", the
// digits a digest of `app_id` (letters in either case). The uninstaller is "{prefix}.exe" and
// each list "{prefix}-{16 hex digits}.files", so two products installed into one folder each find
// only their own.
std::string uninstall_name_prefix(std::string_view app_id);

// The list's name in the install folder: "{prefix}-{16 hex digits}.files", the digits a digest of
// `list_text`, so installing the same build again replaces its list.
std::string uninstall_list_name(std::string_view app_id, std::string_view list_text);

}  // namespace installer
