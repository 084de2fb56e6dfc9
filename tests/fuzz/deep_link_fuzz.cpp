// Fuzzes what becomes of a launch's arguments as links: the shell's link test (the page's
// brisolet_url_from_argv and the login link), and the back end's reading of a launch with GLib's
// URL parser, which runs in the primary instance for every second launch. Input: the arguments,
// one a line; the whole input is also tried as the one argument of a launch. Never crashes; a
// link that is taken starts with its scheme and can be written as the event's JSON payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/linux/gtk_host.h"
#include "shell/commands/deep_links.h"

namespace {

// The payload of "deep-link://new-url", written as the bridge writes it (throws for a text that
// is not UTF-8).
void check_payload(const std::string& link) { (void)nlohmann::ordered_json::array({link}).dump(); }

void check_link_text(std::string_view argument, const std::optional<std::string>& link) {
  if (!link) return;
  if (!link->starts_with(shell::kLinkPrefix) || argument.find(*link) == std::string_view::npos) std::abort();
  check_payload(*link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> schemes{"brisolet"};
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args{"/usr/bin/brisolet"};
  for (std::size_t start = 0; start <= input.size();) {
    const auto end = std::min(input.find('\n', start), input.size());
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 1; i < args.size(); ++i) check_link_text(args[i], shell::link_text(args[i]));
  const auto first = shell::first_link(args);
  const auto login = shell::first_login_link(args);
  if (login && (!first || login->find("code=") == std::string::npos)) std::abort();

  for (const auto& launch : {std::vector<std::string>{args[0], input}, args}) {
    const auto link = gtk_shell::deep_link_from_launch(launch, schemes);
    if (!link) continue;
    if (!link->starts_with("brisolet:")) std::abort();
    check_payload(*link);
  }
  return 0;
}
