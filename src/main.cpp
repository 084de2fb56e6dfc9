// Until the desktop back end lands, the program packs the folder given on its command line with
// default options through the command layer and prints the answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "shell/app_context.h"
#include "shell/headless_host.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: brisolet <web build folder> [<output.zemo>]\n");
    return 2;
  }
  std::string source = argv[1];
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  nlohmann::json args{{"sourceDir", source}, {"outputFile", argc == 3 ? std::string(argv[2]) : source + ".zemo"}};
  auto context = shell::build_app_context(shell::EmbeddedAssetTable{});
  if (!context) return 101;
  shell::HeadlessHost host(std::move(*context), {argv[0]});
  host.on_emit = [](std::string_view event, const nlohmann::ordered_json& payload) {
    std::fprintf(stderr, "%.*s %s\n", static_cast<int>(event.size()), event.data(), json::write_compact(payload).c_str());
  };
  auto answer = shell::invoke_command(host, "pack_web_to_zemo", args);
  std::fprintf(answer ? stdout : stderr, "%s\n", answer ? json::write_compact(*answer).c_str() : answer.error().c_str());
  std::fflush(nullptr);
  std::_Exit(answer ? 0 : 1);
}
