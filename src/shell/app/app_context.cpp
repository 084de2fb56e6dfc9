/*
 * Builds the shell's fixed configuration and answers page requests from the front-end files it
 * carries. build_app_context puts the asset table into the context, and resolve_asset reads it
 * there for each request. A request path is percent-decoded once and turned into candidate keys,
 * and the first key whose file decompresses is served. The table holds the files compressed, so
 * each hit decodes its stream again and returns its own copy of the bytes.
 */
#include "shell/app/app_context.h"

#include <array>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "build_settings.h"
#include "shell/app/update_settings.h"
#include "shell/app/window_icon.h"
#include "text/ascii.h"

namespace shell {
namespace {

// Decodes one brotli stream; nullopt when it is not one whole valid stream.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  std::array<std::uint8_t, 4096> buffer{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  // Set to "more output" just to enter the loop. The decoder moves next_in and available_in
  // itself, so each pass carries on in the input where the last one stopped, while the output
  // buffer starts afresh.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out is what the decoder left unused: if it comes back as 3192, 4096 - 3192 = 904
    // bytes are appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT here means the stream was cut short; bytes left over mean trailing garbage.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

// Percent-decoding; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the "%" is at 1 and 1 + 2 is not below 3, so
    // it is copied as it stands.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int high = text::hex_digit_value(encoded[i + 1]);
      const int low = text::hex_digit_value(encoded[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". Stepping over the digits means decoded text is not
        // decoded again: "%2541" becomes "%41", not "A".
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += encoded[i];
  }
  return out;
}

std::string_view mime_of(std::string_view key) {
  struct Row {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr std::array kRows{
      Row{".html", "text/html"},         Row{".htm", "text/html"},
      Row{".js", "text/javascript"},     Row{".mjs", "text/javascript"},
      Row{".css", "text/css"},           Row{".json", "application/json"},
      Row{".svg", "image/svg+xml"},      Row{".png", "image/png"},
      Row{".jpg", "image/jpeg"},         Row{".jpeg", "image/jpeg"},
      Row{".gif", "image/gif"},          Row{".webp", "image/webp"},
      Row{".ico", "image/x-icon"},       Row{".woff", "font/woff"},
      Row{".woff2", "font/woff2"},       Row{".ttf", "font/ttf"},
      Row{".otf", "font/otf"},           Row{".txt", "text/plain"},
      Row{".md", "text/markdown"},       Row{".wasm", "application/wasm"},
      Row{".map", "application/json"},
  };
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // The last dot counts only after the last slash, so "/app.min.js" is looked up as ".js" and
  // "/v1.2/readme" has no extension. The rows are in lower case, hence the lowered copy.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string lower(key.substr(dot));
    for (char& c : lower) c = text::ascii_lower(c);
    for (const Row& row : kRows) {
      if (row.extension == lower) return row.mime;
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> try_key(const EmbeddedAssetTable& table, const std::string& key) {
  for (const EmbeddedAsset& file : table.files) {
    if (file.key != key) continue;
    auto bytes = decompress(file.brotli);
    // Ends the search for this key, even if a later entry had the same one; resolve_asset then
    // goes on to its next candidate.
    if (!bytes) return std::nullopt;
    return Asset{std::move(*bytes), std::string(mime_of(key)), key};
  }
  return std::nullopt;
}

}  // namespace

std::expected<Asset, std::string> resolve_asset(const EmbeddedAssetTable& table, std::string_view url_path) {
  // Done before decoding, so a slash written as "%2F" at the end is kept. "/" becomes empty here
  // and ends up as the start page.
  if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // The last candidate does not depend on the request, so an unknown path gets the start page; the
  // error below is reached only when "/index.html" itself is absent or does not decode.
  for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (auto asset = try_key(table, key)) return std::move(*asset);
  }
  return std::unexpected(fmt::format("asset not found: {}", path));
}

std::expected<Asset, std::string> resolve_asset(const AppContext& context, std::string_view url_path) {
  return resolve_asset(context.assets, url_path);
}

std::string_view content_security_policy() {
  // script-src 'self': the bundle loads from the app's own scheme; inline scripts, event-handler
  // attributes and javascript: links in rendered Markdown or package names never run. Styles may
  // be inline (the component kit sets style attributes); pictures may be data: or blob: URLs.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-src 'none'; frame-ancestors 'none'";
}

std::expected<AppContext, std::string> build_app_context(EmbeddedAssetTable assets) {
  // Parsed first, so a bad version returns before anything is built. The same constant fills the
  // settings' text and the package's parsed version, which keeps the two equal.
  auto version = parse_semver(settings::kVersion);
  if (!version) return std::unexpected(version.error());

  AppContext context;
  context.settings.product_name = "Brisolet";
  context.settings.version = settings::kVersion;
  context.settings.identifier = "com.orvek.brisolet";
  WindowSettings main;
  main.label = "main";
  main.title = "Brisolet";
  main.start_page = "index.html";
  main.width = 986;
  main.height = 692;
  context.settings.windows.push_back(std::move(main));
  context.settings.deep_link_schemes = {"brisolet"};
  context.settings.updater = default_updater_settings();

  // Moves only a view: the compressed bytes stay where they are and must outlive the context.
  context.assets = std::move(assets);
  context.default_window_icon = default_window_icon();
  context.package.name = "Brisolet";
  context.package.version = std::move(*version);
  context.package.authors = "Brisolet developers";
  context.package.description = "Packs, signs and builds installers for web applications";
  context.package.package_name = "brisolet";
  context.permissions = default_page_permissions();
  return context;
}

}  // namespace shell
