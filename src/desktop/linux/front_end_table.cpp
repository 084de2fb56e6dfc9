// The generated front-end table (cmake/embed_ui.cmake) in the form the shell's configuration
// takes it.
#include <vector>

#include "embedded_ui.h"
#include "shell/app/app_context.h"

namespace shell {

EmbeddedAssetTable embedded_front_end() {
  static const std::vector<EmbeddedAsset> files = [] {
    std::vector<EmbeddedAsset> out;
    for (const auto& file : embedded_ui::files()) out.push_back({file.key, file.brotli});
    return out;
  }();
  EmbeddedAssetTable table;
  table.files = files;
  return table;
}

}  // namespace shell
