// The names Windows cannot hold, and when two names are one to it.
#include "installer/windows_names.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(WindowsNames, FaultsOfOneName) {
  using enum WindowsNameFault;
  struct Case {
    const char* name;
    WindowsNameFault fault;
  };
  const Case cases[] = {
      {"readme.txt", None},
      {".hidden", None},
      {" leading blank", None},
      {"数据", None},
      {"a$", None},
      {"", Characters},
      {"what?.txt", Characters},
      {"a:b", Characters},
      {"a/b", Characters},
      {"a\\b", Characters},
      {"tab\there", Characters},
      {"\xff.bin", Characters},
      // Devices, in any case and with any extension, also after blanks before the extension.
      {"con", Device},
      {"CON.txt", Device},
      {"nul", Device},
      {"aux.js", Device},
      {"Prn.tar.gz", Device},
      {"com1.dat", Device},
      {"LPT9", Device},
      {"com\u00B9", Device},
      {"lpt\u00B3.log", Device},
      {"nul .txt", Device},
      // The console's input and output.
      {"CONIN$", Device},
      {"conout$.txt", Device},
      {"Conin$.log.1", Device},
      {"CONOUT$ .dat", Device},
      {"com0", None},
      {"com10", None},
      {"lpt", None},
      {"console", None},
      {"conx.txt", None},
      {"conin", None},
      {"conout$x.txt", None},
      {"con$", None},
      {"my con.txt", None},
      // Windows drops a trailing blank or full stop.
      {"same ", Trailing},
      {"name.", Trailing},
      {"...", Trailing},
      {"dir end ", Trailing},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_name_fault(c.name), c.fault) << c.name;
}

TEST(WindowsNames, NamesEqualButForCaseAreOne) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Readme.txt", "README.txt", true},
      {"Data", "data", true},
      {"\u00C9mile", "\u00E9mile", true},        // É, é
      {"\u03A3\u03BF\u03C6", "\u03C3\u03BF\u03C6", true},  // Σοφ, σοφ
      {"\u0414\u0430", "\u0434\u0430", true},    // Да, да
      {"e\u0301", "\u00E9", false},              // decomposed and composed: Windows does not normalize
      {"a", "b", false},
      {"data", "data ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_name_key(c.a) == windows_name_key(c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace installer
