#pragma once
// Login callback links ("brisolet://login?code=…&state=…") from the process arguments to the
// page, and bringing the main window to the front.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/commands/host.h"

namespace shell {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
inline constexpr std::string_view kLinkPrefix = "brisolet://";

// The link test: every double quote at the start and at the end removed, the rest (the link text)
// at least 11 bytes that begin with "brisolet://" exactly (no case folding), and valid UTF-8 (an
// argument that is not is never a link). Gives the link text, or nullopt.
std::optional<std::string> link_text(std::string_view argument);

// Emits "deep-link://new-url" with [link text] for each link argument of `args`, in order.
void forward_deep_links(Host& host, std::span<const std::string> args);

// Brings the main window ("main", else any open window) forward: always on top, show,
// unminimize, focus, attention (informational); 100 ms later always-on-top off again.
void show_main_window(Host& host);

// show_main_window on the loop thread (at once when called there); where the loop takes no more
// tasks, on the calling thread.
void focus_main_window(Host& host);

// The first link text among `args`, or among those that also hold "code=" and "state=".
std::optional<std::string> first_link(std::span<const std::string> args);
std::optional<std::string> first_login_link(std::span<const std::string> args);

}  // namespace shell
