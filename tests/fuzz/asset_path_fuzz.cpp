// Fuzzes the app scheme's request paths against a table of page files: the trailing "/", the
// percent-decoding, the fallbacks. Never crashes; every path resolves while the table has its
// index page, to one of the table's files with that file's own bytes; without it a miss names
// the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "shell/app/app_context.h"

namespace {

struct File {
  std::string_view key;
  std::string_view text;
};
// The shape of the front end: the page, a bundle, pages by name and by folder, and names that
// only a decoded path reaches.
constexpr File kFiles[] = {
    {"/index.html", "<!doctype html><html>index</html>"},
    {"/assets/index-abc.js", "console.log(1)"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/a b.txt", "a file with a space"},
    {"/x/y", "an asset named with %2F"},
    {"/Readme.MD", "# readme"},
    {"/%41", "a key that holds a percent sign"},
};

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    std::abort();
  }
  out.resize(size);
  return out;
}

struct Tables {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<shell::EmbeddedAsset> files;
  shell::EmbeddedAssetTable full;
  shell::EmbeddedAssetTable without_index;  // every file but "/index.html"
};

const Tables& tables() {
  static const Tables* made = [] {
    auto* t = new Tables;
    for (const File& file : kFiles) t->streams.push_back(brotli(file.text));
    for (std::size_t i = 0; i < std::size(kFiles); ++i) t->files.push_back({kFiles[i].key, t->streams[i]});
    t->full.files = t->files;
    t->without_index.files = std::span(t->files).subspan(1);
    return t;
  }();
  return *made;
}

void check(const shell::EmbeddedAssetTable& table, std::string_view path, bool has_index) {
  auto asset = shell::resolve_asset(table, path);
  if (!asset) {
    if (has_index || !asset.error().starts_with("asset not found: ")) std::abort();
    return;
  }
  for (const shell::EmbeddedAsset& file : table.files) {
    if (file.key != asset->key) continue;
    for (const File& known : kFiles) {
      if (known.key == file.key && known.text != asset->bytes) std::abort();
    }
    if (asset->mime.empty()) std::abort();
    return;
  }
  std::abort();  // a key that is not in the table
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  check(tables().full, path, true);
  check(tables().without_index, path, false);
  return 0;
}
