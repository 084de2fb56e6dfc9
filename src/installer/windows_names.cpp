#include "installer/windows_names.h"

#include <array>

#include "platform/letter_case.h"
#include "text/ascii.h"
#include "text/path_text.h"

namespace installer {

namespace {

// Windows takes these names for devices before it looks at the folder, whatever follows their
// first full stop; it also counts the Latin-1 superscripts ¹ ² ³ as digits of COM and LPT. CONIN$
// and CONOUT$ open the console, under Wine as well: an installer writing one fails.
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (text::equals_ascii_ignoring_case(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!text::equals_ascii_ignoring_case(stem, "COM") && !text::equals_ascii_ignoring_case(stem, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  constexpr std::array<std::string_view, 3> kSuperscripts{"\u00B9", "\u00B2", "\u00B3"};
  for (const auto superscript : kSuperscripts) {
    if (digit == superscript) return true;
  }
  return false;
}

}  // namespace

WindowsNameFault windows_name_fault(std::string_view name) {
  if (name.empty() || !text::is_valid_utf8(name)) return WindowsNameFault::Characters;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::string_view("<>:\"/|?*\\").find(c) != std::string_view::npos) {
      return WindowsNameFault::Characters;
    }
  }
  if (is_device_name(name)) return WindowsNameFault::Device;
  if (name.ends_with(' ') || name.ends_with('.')) return WindowsNameFault::Trailing;
  return WindowsNameFault::None;
}

std::u32string windows_name_key(std::string_view name) {
  std::u32string key;
  while (!name.empty()) {
    const auto step = text::decode_utf8_step(name);
    key.push_back(platform::simple_upper_case(step.code));
    name.remove_prefix(step.length);
  }
  return key;
}

}  // namespace installer
