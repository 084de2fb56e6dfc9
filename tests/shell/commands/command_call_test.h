#pragma once
// Calls a backend command the way the page does (dispatcher, wrapper, runtime) on a headless
// host whose loop thread is the test's main thread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/app_context.h"
#include "shell/commands/headless_host.h"

namespace shell_test {

inline shell::HeadlessHost& headless_host() {
  static shell::HeadlessHost* host = [] {
    auto context = shell::build_app_context(shell::EmbeddedAssetTable{});
    return new shell::HeadlessHost(std::move(*context), {"brisolet"});
  }();
  return *host;
}

inline shell::CommandOutcome call(std::string name, nlohmann::json payload) {
  return shell::invoke_command(headless_host(), std::move(name), std::move(payload));
}

}  // namespace shell_test
