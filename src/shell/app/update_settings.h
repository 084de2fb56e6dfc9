#pragma once
// The self-update settings of this build.

#include "shell/app/app_context.h"

namespace shell {

// The endpoint path that the origin is joined with.
inline constexpr std::string_view kUpdateEndpointPath = "/api/app/update/{{target}}/{{arch}}/{{current_version}}";

// One endpoint: the build's update origin (in a test build BRISOLET_UPDATE_ORIGIN when set) and
// the path above; the build's public key.
UpdaterSettings default_updater_settings();

}  // namespace shell
