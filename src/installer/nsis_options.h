#pragma once
// The installer options that the interface sends as `nsisOptions`. Reading checks only the JSON
// kinds; the build checks the values themselves.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/node.h"

namespace installer {

struct NsisWebView2Options {
  std::string mode;         // "downloadBootstrapper", "offlineInstaller" or "skip"; anything else is unknown
  std::string min_version;  // empty: no version check
};

struct FileAssociation {
  std::string ext;  // leading dots are dropped when the script is made
  std::string description;
};

struct NsisOptions {
  std::string app_dir;
  std::string main_exe;
  std::string app_name;
  std::string app_version;
  std::string app_id;
  std::string icon_path;
  std::string output_dir;
  std::string install_dir;
  std::string install_scope;
  std::vector<std::string> languages;
  bool create_desktop_shortcut = false;
  bool create_start_menu_shortcut = false;  // accepted and kept; nothing reads it
  std::vector<std::string> exclude_files;
  std::uint32_t compression_level = 0;
  NsisWebView2Options webview2;
  std::vector<FileAssociation> file_associations;
};

// Reads the record from an object (by key, in byte order of the keys, so the first bad key in
// that order is reported; unknown keys skipped; absent keys keep their defaults) or from an array
// (by position; at most 16 elements). Any other value, and null for any field, fails with the
// JSON reader's text, e.g. "invalid type: null, expected a string".
std::expected<NsisOptions, std::string> read_nsis_options(const json::Node& value);

}  // namespace installer
