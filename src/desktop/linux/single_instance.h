#pragma once
// A launch's side of the single instance: it becomes the running instance, or it hands its
// arguments over to the one that runs and takes that one's answer.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace gtk_shell {

struct InstanceClaim {
  GApplication* primary = nullptr;  // this launch is the running instance: registered, started up
  int exit_status = 0;              // else: the running instance's answer to the hand-over
};

// Registers an application that `make` makes (new, unregistered, under the unique name) on the
// session bus. When its name is free, the application is the running instance and is returned.
// When another instance holds it, `args` (raw bytes, the program's path first) and the working
// folder go over to that one, and its answer is returned.
// A running instance that goes away before it has taken the launch (it leaves the bus without
// answering, its name has gone meanwhile, or it answers that it is ending) does not end the
// launch: a new application registers again, within a bounded wait, and becomes the running
// instance once the name is free. Fails, with the bus's reason, when the bus refuses the name
// ("cannot register on the session bus: {}"), when the hand-over fails otherwise ("cannot hand
// this launch over to the running instance: {}"), or when instances keep going away past the
// wait.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::function<GApplication*()>& make,
                                                                const std::vector<std::string>& args);

}  // namespace gtk_shell
