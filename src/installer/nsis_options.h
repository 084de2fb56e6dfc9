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
  std::string mode;        // "downloadBootstrapper", "offlineInstaller" or "skip"; anything else is unknown
  std::string minVersion;  // empty: no version check
};

struct FileAssociation {
  std::string ext;  // leading dots are dropped when the script is made
  std::string description;
};

struct NsisOptions {
  std::string appDir;
  std::string mainExe;
  std::string appName;
  std::string appVersion;
  std::string appId;
  std::string iconPath;
  std::string outputDir;
  std::string installDir;
  std::string installScope;
  std::vector<std::string> languages;
  bool createDesktopShortcut = false;
  bool createStartMenuShortcut = false;  // accepted and kept; nothing reads it
  std::vector<std::string> excludeFiles;
  std::uint32_t compressionLevel = 0;
  NsisWebView2Options webview2;
  std::vector<FileAssociation> fileAssociations;
};

// Reads the record from an object (by key, in byte order of the keys, so the first bad key in
// that order is reported; unknown keys skipped; absent keys keep their defaults) or from an array
// (by position; at most 16 elements). Any other value, and null for any field, fails with the
// JSON reader's text, e.g. "invalid type: null, expected a string".
std::expected<NsisOptions, std::string> read_nsis_options(const json::Node& value);

}  // namespace installer
