#include "desktop/linux/desktop_app.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>

#include "desktop/linux/desktop_module.h"
#include "desktop/linux/single_instance.h"
#include "platform/program_path.h"
#include "platform/user_folders.h"
#include "shell/app/app_context.h"
#include "shell/app/fatal.h"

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

// A second launch hands its startup-notification id over in the platform data, as GTK's own
// applications do (the running instance raises its window with the time it carries); a plain
// GApplication sends only the working folder. The launch loads no GTK, so the id is taken from
// the environment, where the launcher put it.
struct LaunchApplication {
  GApplication parent;
};

struct LaunchApplicationClass {
  GApplicationClass parent_class;
};

G_DEFINE_TYPE(LaunchApplication, launch_application, G_TYPE_APPLICATION)

void launch_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(launch_application_parent_class)->add_platform_data(application, builder);
  const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
  if (startup_id != nullptr && *startup_id != '\0' && g_utf8_validate(startup_id, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", kStartupIdKey, g_variant_new_string(startup_id));
  }
}

void launch_application_class_init(LaunchApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->add_platform_data = launch_application_add_platform_data;
}

void launch_application_init(LaunchApplication*) {}

// dlerror() is NULL when nothing failed in the loader's own terms (a symbol whose value is NULL).
std::string loader_failure() {
  const char* why = dlerror();
  return fmt::format("error while running the application: {}", why != nullptr ? why : "no such symbol");
}

// The module lies beside the program (build folder, /usr/lib/brisolet/ in the package).
void on_startup(GApplication*, gpointer) {
  auto program = platform::program_path();
  if (!program) shell::fatal(fmt::format("error while running the application: {}", program.error()));
  const std::string module = (program->parent_path() / kDesktopModuleName).string();
  // Lazy for the libraries it brings (GStreamer, X11, Kerberos, …: some 9,000 calls of theirs that
  // a start never makes would be looked up first); the module itself is linked -z now, so a symbol
  // of ours that is missing still fails here, with the line below.
  void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) shell::fatal(loader_failure());
  auto* start = reinterpret_cast<void (*)(DesktopStart*)>(dlsym(handle, kDesktopStartSymbol));
  if (start == nullptr) shell::fatal(loader_failure());
  start(pending_start);
}

}  // namespace

void run(int argc, char** argv) {
  shell::install_terminate_handler();
  // Before any thread and before GLib first reads them: the window's web storage, its theme, the
  // handler entry and mimeapps.list then lie where the command layer keeps its data, whatever
  // folder the program was started in.
  platform::drop_unusable_folder_variables();
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
#ifdef BRISOLET_TEST_HOOKS
  for (const auto& arg : args) automation = automation || arg == "--automation";
#endif
  shell::AppContext context = build_context_on_own_thread();
  const std::string identifier = context.settings.identifier;

  // The unique name is the identifier. A second launch finds it taken: this launch's arguments
  // (raw bytes) and working folder go to the running instance, and its answer, 0, is this
  // process's exit code; start-up, and with it GTK, never happens there.
  if (!g_application_id_is_valid(identifier.c_str())) {
    shell::fatal(fmt::format("error while running the application: invalid application identifier {}", identifier));
  }
  pending_start = new DesktopStart{nullptr, std::move(context), args, automation};
  // Registered here, before GApplication's own handling of the arguments would register it: a
  // failure there would be a line of its own ("Failed to register: …") and exit code 1, and a
  // running instance that ends meanwhile would lose this launch. Start-up runs in the
  // registration of the one that becomes the running instance.
  auto claim = claim_single_instance(
      [&identifier] {
        auto* application = G_APPLICATION(g_object_new(launch_application_get_type(), "application-id",
                                                       identifier.c_str(), "flags", G_APPLICATION_HANDLES_COMMAND_LINE,
                                                       nullptr));
        pending_start->application = application;
        g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
        return application;
      },
      args);
  if (!claim) shell::fatal(fmt::format("error while running the application: {}", claim.error()));
  if (claim->primary == nullptr) _exit(claim->exit_status);
  const int status = g_application_run(claim->primary, argc, argv);
  // Live runtime and pool threads would abort an orderly exit.
  _exit(status);
}

}  // namespace gtk_shell
