#pragma once
// Restarting the program as its own successor: the application's unique name on the session bus
// goes over to the new process, so that it becomes the single instance.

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

}  // namespace gtk_shell
