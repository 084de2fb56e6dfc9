#include "desktop/linux/page_script.h"

#include <cstddef>

// BRISOLET_PAGE_SCRIPT is the absolute path of page_script.js (set by the build, which also
// rebuilds this file when the script changes). A NUL after it makes it a C string too.
asm(".section .rodata\n"
    ".global brisolet_page_script\n.hidden brisolet_page_script\nbrisolet_page_script:\n"
    ".incbin \"" BRISOLET_PAGE_SCRIPT "\"\n"
    ".global brisolet_page_script_end\n.hidden brisolet_page_script_end\nbrisolet_page_script_end:\n"
    ".byte 0\n.previous\n");

extern "C" const char brisolet_page_script[];
extern "C" const char brisolet_page_script_end[];

namespace gtk_shell {

std::string_view page_script() {
  return {brisolet_page_script, static_cast<std::size_t>(brisolet_page_script_end - brisolet_page_script)};
}

}  // namespace gtk_shell
