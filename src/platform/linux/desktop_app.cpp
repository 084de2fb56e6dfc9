#include "platform/linux/desktop_app.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/linux/desktop_module.h"
#include "platform/program_path.h"
#include "shell/app_context.h"
#include "shell/fatal.h"

namespace gtk_shell {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  shell::EmbeddedAssetTable table;
  std::optional<shell::AppContext> context;
};

void* build_context(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "gen-app-context");
  auto built = shell::build_app_context(std::move(job.table));
  if (!built) shell::fatal(built.error());
  job.context = std::move(*built);
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_own_thread() {
  ContextJob job{shell::embedded_front_end(), std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kContextStackSize) != 0 ||
      pthread_create(&thread, &attributes, build_context, &job) != 0) {
    shell::fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

DesktopStart* pending_start = nullptr;

// The module lies beside the program (build folder, /usr/lib/brisolet/ in the package).
void on_startup(GApplication*, gpointer) {
  auto program = platform::program_path();
  if (!program) shell::fatal(fmt::format("error while running the application: {}", program.error()));
  const std::string module = (program->parent_path() / kDesktopModuleName).string();
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) shell::fatal(fmt::format("error while running the application: {}", dlerror()));
  auto* start = reinterpret_cast<void (*)(DesktopStart*)>(dlsym(handle, kDesktopStartSymbol));
  if (start == nullptr) shell::fatal(fmt::format("error while running the application: {}", dlerror()));
  start(pending_start);
}

}  // namespace

void run(int argc, char** argv) {
  shell::install_terminate_handler();
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
#ifdef BRISOLET_TEST_HOOKS
  for (const auto& arg : args) automation = automation || arg == "--automation";
#endif
  shell::AppContext context = build_context_on_own_thread();
  const std::string identifier = context.settings.identifier;

  // The unique name is the identifier. A second launch finds it taken: run() then sends this
  // launch's arguments (raw bytes) and working folder to the running instance, waits until it
  // has taken them and returns its answer, 0; start-up, and with it GTK, never happens there.
  GApplication* application = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  pending_start = new DesktopStart{application, std::move(context), args, automation};
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
  const int status = g_application_run(application, argc, argv);
  // Live runtime and pool threads would abort an orderly exit.
  _exit(status);
}

}  // namespace gtk_shell
