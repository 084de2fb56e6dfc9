#pragma once
// Login callback links ("brisolet://login?code=…&state=…") from the process arguments to the
// page, and bringing the main window to the front.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/deep_link_rule.h"
#include "shell/commands/host.h"

namespace shell {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Emits "deep-link://new-url" with [link text] for each link argument of `args`, in order.
void forward_deep_links(Host& host, std::span<const std::string> args);

// Brings the main window ("main", else any open window) forward: always on top, show,
// unminimize, focus, attention (informational); 100 ms later always-on-top off again.
void show_main_window(Host& host);

// show_main_window on the loop thread (at once when called there); where the loop takes no more
// tasks, on the calling thread.
void focus_main_window(Host& host);

}  // namespace shell
