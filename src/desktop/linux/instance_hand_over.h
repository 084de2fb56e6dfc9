#pragma once
// Letting the application's unique name on the session bus go: to the program's successor on a
// restart, so that it becomes the single instance, and at the end of the process.

#include <expected>
#include <string>
#include <vector>

namespace gtk_shell {

class GtkHost;

// On the loop thread (called from another thread, it waits for the loop): releases the
// GApplication's bus name, starts `argv` detached and ends the process with exit code 0. When the
// program cannot be started, the name is asked for again and the reason returned; the process
// goes on.
std::expected<void, std::string> restart_instance(GtkHost& host, const std::vector<std::string>& argv);

// On the loop thread, as the process starts to end: gives the GApplication's bus name up, so that
// a launch from now on becomes the running instance. Best effort: without the name given up here,
// the bus takes it back when the process is gone.
void release_instance_name();

}  // namespace gtk_shell
