// Fuzzes the Windows form of an update: the downloaded bytes as an installer executable or a ZIP
// archive unpacked into a folder. Never crashes; whatever it accepts lies inside the folder it was
// given, and nothing is written beside that folder. No single allocation may exceed 64 MiB: an
// input of a few kilobytes holds at most about a thousand times its size (deflate's limit), so a
// larger one trusts a size the archive declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "shell/updater/update_archive.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process for the unpacked files, in the system's temporary folder: "out" is
// handed to the reader, its parent must stay holding "out" alone.
const fs::path& work_folder() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "update_archive_fuzz.XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(work_folder(), ignored);
    });
    return fs::path(name);
  }();
  return folder;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

}  // namespace

// Puts the allocation bound first among the flags, so that one given on the command line wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char limit[] = "-malloc_limit_mb=64";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, limit);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path out = work_folder() / "out";
  std::error_code error;
  fs::create_directories(out, error);
  if (error) std::abort();
  auto installer = shell::prepare_windows_installer(std::span<const std::uint8_t>(data, size), out);
  if (installer && (!inside(*installer, out) || !fs::is_regular_file(*installer))) std::abort();
  for (const auto& entry : fs::directory_iterator(work_folder())) {
    if (entry.path().filename() != "out") std::abort();
  }
  fs::remove_all(out, error);
  return 0;
}
