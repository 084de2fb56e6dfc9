// The program of the URL handler tests, in a process of its own for each question, since GIO keeps
// the folders it was started with and learns of changed entries only some time later:
//   register {identifier} {product name} {scheme}  registers itself as the program does
//   registered {scheme}                            what the page's "is registered" answers
//   default {type}                                 GIO's default application: "{desktop ID} {file}"
//   entry {desktop ID}                             what a menu finds: "{file} shown" or "{file} hidden"
//   folders                                        GLib's home, data, config and cache folders, one a line
// It first drops the folder variables that the program drops at its start.
// Either of the last two prints "none" when GIO finds nothing. Started with anything else (as a
// link's handler), it appends its arguments to $BRISOLET_PROBE_LOG, one a line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "desktop/linux/desktop_integration.h"
#include "platform/user_folders.h"

namespace {

void print_app(GAppInfo* info) {
  if (info == nullptr) return fmt::print("none\n");
  const char* file = G_IS_DESKTOP_APP_INFO(info) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)) : "";
  fmt::print("{} {}\n", g_app_info_get_id(info), file != nullptr ? file : "");
  g_object_unref(info);
}

}  // namespace

int main(int argc, char** argv) {
  platform::drop_unusable_folder_variables();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto verb = [&](std::string_view name, std::size_t count) {
    return args.size() == count + 1 && args[0] == name;
  };
  if (verb("register", 3)) {
    auto registered = gtk_shell::register_url_scheme(args[1], args[2], args[3]);
    if (!registered) {
      fmt::print(stderr, "{}\n", registered.error());
      return 1;
    }
  } else if (verb("registered", 1)) {
    fmt::print("{}\n", gtk_shell::url_scheme_registered(args[1]) ? "yes" : "no");
  } else if (verb("default", 1)) {
    print_app(g_app_info_get_default_for_type(args[1].c_str(), FALSE));
  } else if (verb("folders", 0)) {
    fmt::print("{}\n{}\n{}\n{}\n", g_get_home_dir(), g_get_user_data_dir(), g_get_user_config_dir(), g_get_user_cache_dir());
  } else if (verb("entry", 1)) {
    GDesktopAppInfo* info = g_desktop_app_info_new(args[1].c_str());
    if (info == nullptr) {
      fmt::print("none\n");
    } else {
      fmt::print("{} {}\n", g_desktop_app_info_get_filename(info),
                 g_app_info_should_show(G_APP_INFO(info)) ? "shown" : "hidden");
      g_object_unref(info);
    }
  } else {
    const char* log = std::getenv("BRISOLET_PROBE_LOG");
    std::FILE* file = log != nullptr ? std::fopen(log, "a") : nullptr;
    if (file == nullptr) return 2;
    for (const auto& arg : args) fmt::print(file, "{}\n", arg);
    std::fclose(file);
  }
  return 0;
}
