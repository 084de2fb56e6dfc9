#include "desktop/linux/desktop_integration.h"

#include <filesystem>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/file_write.h"
#include "platform/program_path.h"

namespace gtk_shell {

namespace {

std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text, bool relaxed) {
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos ||
      !g_utf8_validate(owned.data(), static_cast<gssize>(owned.size()), nullptr)) {
    return std::nullopt;
  }
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | (relaxed ? G_URI_FLAGS_PARSE_RELAXED : 0));
  GUri* uri = g_uri_parse(owned.c_str(), flags, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::optional<ParsedUrl> result;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const std::string_view path = g_uri_get_path(uri);
  // g_uri_to_string refuses these two forms (RFC 3986 section 3) with a critical warning and
  // NULL; the parser yields them from a relaxed ";" after a host, or from dot segments that
  // leave "//" at the start of a path without a host.
  const bool writable = host != nullptr ? path.empty() || path.front() == '/' : !path.starts_with("//");
  if (scheme != nullptr && writable) {
    if (char* written = g_uri_to_string(uri)) {
      result = ParsedUrl{scheme, written};
      g_free(written);
    }
  }
  g_uri_unref(uri);
  return result;
}

std::expected<std::string, std::string> normalise_url(std::string_view url) {
  auto parsed = parse_url(url, false);
  // GLib decodes the host's percent-escapes and writes the host back as decoded: "https://%25b/"
  // comes out as "https://%b/", which does not parse. What is checked and opened must be an
  // address that reads back as itself.
  if (parsed) {
    auto again = parse_url(parsed->text, false);
    if (!again || again->text != parsed->text) parsed.reset();
  }
  if (!parsed) return std::unexpected(fmt::format("invalid url: {}", url));
  return std::move(parsed->text);
}

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::unexpected(take_error(error));
  return {};
}

std::expected<std::string, std::string> desktop_exec_line(std::string_view program) {
  const std::string text(program);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      text.find_first_of("\n\r", 0) != std::string::npos || text.find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("cannot name the program in a desktop entry: {}", program));
  }
  // Inside the quotes of an Exec argument, these four take a backslash; the string value itself
  // then takes one more backslash for every backslash, and a field code "%" is written "%%".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value + " %u";
}

std::expected<void, std::string> register_url_scheme(std::string_view identifier, std::string_view product_name,
                                                     std::string_view scheme) {
  auto program = platform::program_path();
  if (!program) return std::unexpected(program.error());
  auto exec = desktop_exec_line(program->string());
  if (!exec) return std::unexpected(exec.error());
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nIcon={}\nTerminal=false\nNoDisplay=true\n"
      "MimeType={};\n",
      product_name, *exec, identifier, mime);
  const std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  const std::filesystem::path file = folder / fmt::format("{}.desktop", identifier);
  auto written = platform::write_file_atomically(
      file, std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()));
  if (!written) return std::unexpected(fmt::format("{}: {}", file.string(), written.error()));

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return std::unexpected(fmt::format("{}: not a usable desktop entry", file.string()));
  GError* error = nullptr;
  const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &error);
  g_object_unref(info);
  if (!ok) return std::unexpected(take_error(error));
  return {};
}

bool url_scheme_registered(std::string_view scheme) {
  auto program = platform::program_path();
  if (!program) return false;
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  GAppInfo* info = g_app_info_get_default_for_type(mime.c_str(), FALSE);
  if (info == nullptr) return false;
  const char* executable = g_app_info_get_executable(info);
  std::error_code ec;
  const bool same = executable != nullptr && std::filesystem::equivalent(executable, *program, ec);
  g_object_unref(info);
  return same;
}

}  // namespace gtk_shell
