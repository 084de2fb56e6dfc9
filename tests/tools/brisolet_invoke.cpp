// brisolet-invoke NAME ['JSON'] [-- ARG...]: calls one backend command headless through the same
// dispatcher, wrappers and runtime as the page's calls. ARGs after "--" are the process arguments
// the link commands see (after this program's path). Prints the answer (the result JSON, or the
// failure text) on stdout and exits 0 on success, 1 on a failure text, 2 on bad usage. Events go
// to stderr as JSON lines, as they are emitted.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/app_context.h"
#include "shell/app/fatal.h"
#include "shell/commands/headless_host.h"

namespace {

int finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The runtime's threads still live; no static destructor may run under them.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  shell::install_terminate_handler();
  std::vector<std::string> words(argv + 1, argv + argc);
  std::vector<std::string> process_args{argv[0]};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      process_args.insert(process_args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      words.resize(i);
      break;
    }
  }
  if (words.empty() || words.size() > 2) {
    std::fprintf(stderr, "usage: brisolet-invoke NAME ['JSON object of arguments'] [-- ARG...]\n");
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (words.size() == 2) {
    args = nlohmann::json::parse(words[1], nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      std::fprintf(stderr, "brisolet-invoke: the arguments must be one JSON object\n");
      return 2;
    }
  }
  auto context = shell::build_app_context(shell::EmbeddedAssetTable{});
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return finish(101);
  }
  shell::HeadlessHost host(std::move(*context), process_args);
  std::mutex mutex;
  host.on_emit = [&mutex](std::string_view event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json line{{"event", event}, {"payload", payload}};
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stderr);
  };
  auto answer = shell::invoke_command(host, words[0], std::move(args));
  if (!answer) {
    std::printf("%s\n", answer.error().c_str());
    return finish(1);
  }
  std::printf("%s\n", answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return finish(0);
}
