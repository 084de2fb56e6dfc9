// Until the desktop window exists, the program packs the folder given on its command line with
// default options and prints the answer.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace {
class PrintingSink : public shell::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::fprintf(stderr, "%.*s %s\n", static_cast<int>(event.size()), event.data(), payload.dump().c_str());
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: brisolet <web build folder> [<output.zemo>]\n");
    return 2;
  }
  std::string source = argv[1];
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  nlohmann::json args{{"sourceDir", source}, {"outputFile", argc == 3 ? std::string(argv[2]) : source + ".zemo"}};
  PrintingSink sink;
  shell::CommandContext context{sink};
  auto answer = shell::run_command("pack_web_to_zemo", args, context);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  std::printf("%s\n", answer->dump().c_str());
  return 0;
}
