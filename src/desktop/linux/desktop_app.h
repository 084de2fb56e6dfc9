#pragma once
// The desktop program on Linux: GTK 3 with one WebKitGTK web view showing the embedded front end.

namespace gtk_shell {

// Builds the application configuration on its own thread, registers the single instance (a
// second launch hands its arguments to the running one and exits 0), opens the window "main" and
// runs the event loop. Never returns: the end of the loop ends the process with its exit code,
// and a start-up failure with one line on standard error and exit code 101.
[[noreturn]] void run(int argc, char** argv);

}  // namespace gtk_shell
