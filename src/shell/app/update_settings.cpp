/*
 * Joins the update origin, endpoint path and public key into the updater's settings.
 */
#include "shell/app/update_settings.h"

#include <cstdlib>
#include <string>

#include "build_settings.h"

namespace shell {

UpdaterSettings default_updater_settings() {
  std::string origin = settings::kUpdateOrigin;
  if (settings::kUpdateOriginFromEnvironment) {
    // An empty variable counts as unset, so the built-in origin stays.
    if (const char* value = std::getenv("BRISOLET_UPDATE_ORIGIN"); value != nullptr && *value != '\0') origin = value;
  }
  return UpdaterSettings{{origin + std::string(kUpdateEndpointPath)}, settings::kUpdatePublicKey};
}

}  // namespace shell
