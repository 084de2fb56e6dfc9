#pragma once
// The window half of the program, built as a module of its own (libbrisolet-desktop.so) that only
// the primary instance loads: GTK and WebKitGTK cost a second launch several hundred
// milliseconds just to load, and a second launch only hands its arguments over.

#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/app/app_context.h"

namespace gtk_shell {

struct DesktopStart {
  GApplication* application;      // registered as the primary instance, in its start-up
  shell::AppContext context;      // taken over by the module
  std::vector<std::string> args;  // the process arguments, the program's path first
  bool automation = false;        // test builds: let WebDriver drive the view
};

}  // namespace gtk_shell

// Called once from the application's start-up in the primary instance: initialises GTK (no
// display is a fatal line), then takes over the application's command-line handling, which makes
// the window "main" for this launch and hands later launches to the shell.
extern "C" void brisolet_desktop_start(gtk_shell::DesktopStart* start);
inline constexpr const char* kDesktopStartSymbol = "brisolet_desktop_start";
inline constexpr const char* kDesktopModuleName = "libbrisolet-desktop.so";
// The platform-data key under which a second launch hands over its DESKTOP_STARTUP_ID (the name
// GTK's own applications use).
inline constexpr const char* kStartupIdKey = "desktop-startup-id";
// What a running instance answers a launch with once its window is gone (EX_TEMPFAIL): it is
// ending and will not show the launch's links, so the launch becomes the running instance itself.
inline constexpr int kInstanceEndingStatus = 75;
