#pragma once
// The user script injected into the page at document start (page_script.js, compiled in).

#include <string_view>

namespace gtk_shell {

std::string_view page_script();

}  // namespace gtk_shell
