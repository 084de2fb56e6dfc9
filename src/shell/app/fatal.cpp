#include "shell/app/fatal.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace shell {
namespace {

// Taken by the first fatal end and never released: a second thread that fails meanwhile waits
// here until _Exit ends it, so standard error gets one line.
std::mutex ending;

std::string one_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  bool pending_space = false;
  for (char c : message) {
    if (c == '\n' || c == '\r') {
      pending_space = !line.empty();
      continue;
    }
    if (pending_space) line += ' ';
    pending_space = false;
    line += c;
  }
  return line;
}

// The type of the exception being handled on this thread, readable ("std::runtime_error"); empty
// when there is none.
std::string current_exception_type() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return {};
  int status = 0;
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type->name();
  std::free(readable);
  return name;
}

std::string unexpected_end_message() {
  const std::exception_ptr thrown = std::current_exception();
  if (!thrown) return "internal failure: terminate called without an active exception";
  const std::string type = current_exception_type();
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return "internal failure: uncaught " + type + ": " + error.what();
  } catch (...) {
    return "internal failure: uncaught exception of type " + type;
  }
}

[[noreturn]] void on_terminate() {
  // A handler that throws would end in abort(); a message that cannot be built falls back to a
  // fixed text.
  try {
    fatal(unexpected_end_message());
  } catch (...) {
    fatal("internal failure: uncaught exception");
  }
}

}  // namespace

void fatal(std::string_view message) {
  ending.lock();
  std::string line;
  try {
    line = one_line(message);
  } catch (...) {
    line = "internal failure";
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // _Exit: no static destructors and no atexit handlers, which would tear down state that live
  // runtime and pool threads still use.
  std::_Exit(101);
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace shell
