# Precompiled headers: the library headers that nearly every source includes (fmt, nlohmann-json,
# GoogleTest in the tests, and the standard headers they bring) are parsed once per group of
# targets rather than once per source. A group shares one precompiled header, so its targets must
# compile with the same flags: GCC refuses a header made with another -fPIC setting or other
# definitions its headers read (-Winvalid-pch, an error under -Werror), and clang refuses any
# difference of language options. Hence four groups: the archives linked into the executable, the
# archives of the window module (position-independent), the targets built on the test support
# library, and the fuzz targets. The GTK targets take no precompiled header: GTK's flags (-pthread)
# differ from all.
#
# Only clang takes them by default. Clang reads from its precompiled header only the declarations a
# source uses, and the sanitizer build's sources compile a third faster with it. GCC loads its whole
# header (160 MB here) into every source: a small source took two to three times as long, and the
# test build as a whole took longer.
#
# A precompiled header is included ahead of every source, so a source that forgets one of these
# includes still compiles with it; the test build, without them, still catches such a source, and
# -DBRISOLET_PCH=OFF builds any build on every source's own includes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(brisolet_pch_default ON)
else()
  set(brisolet_pch_default OFF)
endif()
option(BRISOLET_PCH "Precompile the heavy library headers (fmt, nlohmann-json, GoogleTest)" ${brisolet_pch_default})

set(brisolet_pch_common
  <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <optional> <span> <string> <string_view> <system_error> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# brisolet_precompile(GROUP TARGET...): TARGET's sources include GROUP's precompiled header. The
# first target named for a group makes the header; the others take it from that one.
function(brisolet_precompile group)
  if(NOT BRISOLET_PCH)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    get_property(owner GLOBAL PROPERTY brisolet_pch_owner_${group})
    if(NOT owner)
      set_property(GLOBAL PROPERTY brisolet_pch_owner_${group} ${target})
      set(headers ${brisolet_pch_common})
      if(group STREQUAL "tests")
        list(APPEND headers <gtest/gtest.h>)
      endif()
      target_precompile_headers(${target} PRIVATE ${headers})
    else()
      target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()
