#pragma once
// The rules of Windows file names that an installer's files and shortcuts must keep: Windows
// refuses some names, takes others for devices, quietly changes yet others, and tells names apart
// without regard to case, so a name that breaks them is lost or lands on another file when the
// installer runs.

#include <string>
#include <string_view>

namespace installer {

enum class WindowsNameFault {
  None,
  Characters,  // not UTF-8, empty, or holds one of <>:"/\|?* or a control character (C0, DEL)
  Device,      // CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9 (also with ¹²³), in any case, with or without an extension
  Trailing,    // ends in a blank or a full stop, which Windows drops from the name
};

// Why one name (a single path step, not a path) cannot be a Windows file or folder name.
WindowsNameFault windows_name_fault(std::string_view name);

// The form in which Windows compares names: two names with the same key are one name to Windows
// (letters of either case, as its upper-case table maps them). `name` must be UTF-8.
std::u32string windows_name_key(std::string_view name);

}  // namespace installer
