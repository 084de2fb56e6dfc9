#pragma once
// The front end's files as compiled into the program by the build (the embed_ui step in
// cmake/embed_ui.cmake).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace embedded_ui {

struct File {
  std::string_view key;                  // "/" + path in the front end's output folder
  std::span<const std::uint8_t> brotli;  // the file as one brotli stream
  std::size_t size;                      // the file's own length
};

// Every file, sorted by key.
std::span<const File> files();

// "'sha256-" + Base64 of the SHA-256 of the script bundle + "'" (53 characters).
std::string_view script_hash();

}  // namespace embedded_ui
