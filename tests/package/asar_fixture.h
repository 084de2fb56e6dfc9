#pragma once
// Small archives for the reader tests: the 16-byte prefix, a given JSON header text and its
// padding, then optional data. Written by hand from the layout so that the tests do not depend on
// our archive writer.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "package/archive/archive_limits.h"

namespace fixture {

// Holds the packer's and the readers' header limit at `limit` bytes while it lives, for fixtures
// past the limit that stay small.
struct HeaderLimit {
  explicit HeaderLimit(std::uint32_t limit) { package::set_header_length_limit_for_testing(limit); }
  ~HeaderLimit() { package::set_header_length_limit_for_testing(0); }
  HeaderLimit(const HeaderLimit&) = delete;
  HeaderLimit& operator=(const HeaderLimit&) = delete;
};

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::vector<std::uint8_t> asar_bytes(std::string_view header_json, std::string_view data = {}) {
  const auto j = static_cast<std::uint32_t>(header_json.size());
  const std::uint32_t p = (j + 3) & ~3u;
  std::vector<std::uint8_t> out;
  put_u32(out, 4);
  put_u32(out, p + 8);
  put_u32(out, p + 4);
  put_u32(out, j);
  out.insert(out.end(), header_json.begin(), header_json.end());
  out.resize(16 + p, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Replaces the file by a new one: truncating a file in place makes some file systems flush it to
// disk on close, which turns a loop of small writes into seconds of waiting.
inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "a/a/.../a" with `levels` pieces: a name that nests the tree without nesting the JSON.
inline std::string deep_name(std::size_t levels) {
  std::string name;
  name.reserve(levels * 2);
  for (std::size_t i = 0; i < levels; ++i) {
    if (i) name += '/';
    name += 'a';
  }
  return name;
}

}  // namespace fixture
