// brisolet-invoke NAME 'JSON': runs one backend command headless, exactly as the page would call
// it. Prints the answer (the result JSON, or the failure text) on stdout and exits 0 on success,
// 1 on a failure text, 2 on bad usage. Events go to stderr as JSON lines, as they are emitted.
#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace {

class PrintingSink : public shell::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    nlohmann::ordered_json line{{"event", event}, {"payload", payload}};
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: brisolet-invoke NAME ['JSON object of arguments']\n");
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    args = nlohmann::json::parse(argv[2], nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      std::fprintf(stderr, "brisolet-invoke: the arguments must be one JSON object\n");
      return 2;
    }
  }
  PrintingSink sink;
  shell::CommandContext context{sink};
  auto answer = shell::run_command(argv[1], args, context);
  if (!answer) {
    std::printf("%s\n", answer.error().c_str());
    return 1;
  }
  std::printf("%s\n", answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
