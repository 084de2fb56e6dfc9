#include "desktop/linux/desktop_integration.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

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

// The characters the Desktop Entry format reserves in an Exec argument: one that holds any of
// them must be quoted.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#`()";

// Debian 12's xdg-open (xdg-utils 1.1.3), in a session without a desktop it knows, reads the
// program of an Exec line as the first blank-separated word, takes backslashes away as the shell's
// `read` does, then passes the word unquoted to `which`, so it is split at blanks and globbed; it
// neither removes quotes nor turns "%%" back into "%". Only a path that needs none of that
// reaches the program as it stands.
bool generic_opener_reads(std::string_view path) {
  return path.find_first_of(kReservedInExec) == std::string_view::npos &&
         path.find_first_of("%[") == std::string_view::npos;
}

// RFC 3986 section 3.1, in lower case as parse_url writes it; the scheme names a file.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || scheme.front() < 'a' || scheme.front() > 'z') return false;
  return std::ranges::all_of(scheme, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

std::string handler_entry_id(std::string_view identifier, std::string_view scheme) {
  return fmt::format("{}.url-{}.desktop", identifier, scheme);
}

std::expected<void, std::string> set_default(GDesktopAppInfo* info, const std::string& mime) {
  GError* error = nullptr;
  const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &error);
  g_object_unref(info);
  if (!ok) return std::unexpected(take_error(error));
  return {};
}

// Earlier versions wrote their handler entry under the program's own desktop ID, which hides the
// installed menu entry of that ID; such a file is removed. It is known by holding exactly the keys
// those versions wrote, with their values (the program's path aside); any other file under that
// ID is the user's and stays.
std::expected<void, std::string> remove_legacy_entry(const std::filesystem::path& file, std::string_view identifier,
                                                     std::string_view product_name, const std::string& mime) {
  GKeyFile* keys = g_key_file_new();
  bool legacy = false;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    const std::pair<const char*, std::optional<std::string>> expected[] = {
        {"Type", "Application"},           {"Name", std::string(product_name)}, {"Exec", std::nullopt},
        {"Icon", std::string(identifier)}, {"Terminal", "false"},              {"NoDisplay", "true"},
        {"MimeType", mime + ";"},
    };
    gsize groups = 0;
    gsize count = 0;
    g_strfreev(g_key_file_get_groups(keys, &groups));
    gchar** names = g_key_file_get_keys(keys, G_KEY_FILE_DESKTOP_GROUP, &count, nullptr);
    legacy = groups == 1 && names != nullptr && count == std::size(expected);
    for (std::size_t i = 0; legacy && i < count; ++i) {
      gchar* value = g_key_file_get_value(keys, G_KEY_FILE_DESKTOP_GROUP, names[i], nullptr);
      legacy = std::string_view(names[i]) == expected[i].first &&
               (!expected[i].second || (value != nullptr && value == *expected[i].second));
      g_free(value);
    }
    g_strfreev(names);
  }
  g_key_file_free(keys);
  if (!legacy) return {};
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", file.string(), ec.message()));
  return {};
}

// The entry that a desktop finds under `desktop_id` (the user's data folder first, then the
// system's, as the menu specification orders them) when it starts `program` with a URL and lists
// `mime`; else nothing. The file is read as it is now, not through GIO's index of the folders,
// which learns of changes only some time after them.
GDesktopAppInfo* installed_handler(const std::string& desktop_id, const std::string& mime,
                                   const std::filesystem::path& program) {
  std::vector<std::filesystem::path> folders{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) folders.emplace_back(*dir);
  for (const auto& folder : folders) {
    const std::filesystem::path file = folder / "applications" / desktop_id;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    // The first file found stands for the ID, usable or not (a "Hidden" one removes the ID).
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return nullptr;
    bool fits = !g_desktop_app_info_get_is_hidden(info) && g_app_info_supports_uris(G_APP_INFO(info));
    const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
    fits = fits && types != nullptr && g_strv_contains(types, mime.c_str());
    if (fits) {
      const char* executable = g_app_info_get_executable(G_APP_INFO(info));
      gchar* found = executable != nullptr ? g_find_program_in_path(executable) : nullptr;
      fits = found != nullptr && std::filesystem::equivalent(found, program, ec);
      g_free(found);
    }
    if (fits) return info;
    g_object_unref(info);
    return nullptr;
  }
  return nullptr;
}

// The path that the handler entry names the program by: its own, or, when the generic xdg-open
// could not start it by that, a link to it in the program's data folder. A link that leads
// nowhere once the program is removed or moved fails the entry's TryExec as the program would.
std::expected<std::filesystem::path, std::string> name_for_entries(const std::filesystem::path& program,
                                                                   std::string_view identifier) {
  if (generic_opener_reads(program.string())) return program;
  const std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / identifier / "bin";
  const std::filesystem::path link = folder / identifier;
  // No path of the program that every opener reads: the quoted path still serves the desktops that
  // read entries by the format.
  if (!generic_opener_reads(link.string())) return program;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  // Made beside it and renamed over it, so the link is never missing while it changes.
  const std::filesystem::path fresh = folder / fmt::format(".{}.new", identifier);
  std::filesystem::remove(fresh, ec);
  std::filesystem::create_symlink(program, fresh, ec);
  if (!ec) std::filesystem::rename(fresh, link, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    return std::unexpected(fmt::format("{}: {}", link.string(), ec.message()));
  }
  return link;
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
  std::string argument;
  if (text.find_first_of(kReservedInExec) == std::string::npos) {
    argument = text;
  } else {
    // Inside the quotes of an Exec argument, these four take a backslash.
    argument = "\"";
    for (char c : text) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // The string value takes one more backslash for every backslash, and a "%" that is not a field
  // code is written "%%".
  std::string value;
  for (char c : argument) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value + " %u";
}

std::expected<void, std::string> register_url_scheme(std::string_view identifier, std::string_view product_name,
                                                     std::string_view scheme) {
  if (!valid_scheme(scheme)) return std::unexpected(fmt::format("invalid url scheme: {}", scheme));
  auto program = platform::program_path();
  if (!program) return std::unexpected(program.error());
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  const std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  const std::string own_id = fmt::format("{}.desktop", identifier);

  auto legacy = remove_legacy_entry(folder / own_id, identifier, product_name, mime);
  if (!legacy) return legacy;
  if (GDesktopAppInfo* installed = installed_handler(own_id, mime, *program)) {
    return set_default(installed, mime);
  }

  auto named = name_for_entries(*program, identifier);
  if (!named) return std::unexpected(named.error());
  auto exec = desktop_exec_line(named->string());
  if (!exec) return std::unexpected(exec.error());
  // TryExec is a plain string value: only a backslash would need escaping there.
  std::string try_exec;
  for (char c : named->string()) try_exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTryExec={}\nIcon={}\nTerminal=false\n"
      "NoDisplay=true\nMimeType={};\n",
      product_name, *exec, try_exec, identifier, mime);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  const std::filesystem::path file = folder / handler_entry_id(identifier, scheme);
  auto written = platform::write_file_atomically(
      file, std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()));
  if (!written) return std::unexpected(fmt::format("{}: {}", file.string(), written.error()));

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return std::unexpected(fmt::format("{}: not a usable desktop entry", file.string()));
  return set_default(info, mime);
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
