# Debian's hardening flags, as dpkg-buildflags gives them to every package it builds: fortified
# libc calls (_FORTIFY_SOURCE), the stack protector, and a read-only relocation table bound at
# start (relro and bind-now). The optimisation and debug flags it also gives are dropped, so the
# build type keeps choosing those, and so are the reproducible-build path maps, which name the
# folder dpkg-buildflags runs in. A Release build always takes them; the other builds take them
# too (the package test checks the hardening of the package made from the test build), except
# the sanitizer and fuzz builds, whose run-time checks replace them, and a Debug build, where
# glibc's fortified calls need an optimisation level it does not have.
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR NOT (BRISOLET_SANITIZE OR BRISOLET_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug"))
  find_program(BRISOLET_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(brisolet_buildflags_env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
      "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
  foreach(flags IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${brisolet_buildflags_env} ${BRISOLET_DPKG_BUILDFLAGS} --get ${flags}
                    OUTPUT_VARIABLE brisolet_${flags} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE brisolet_flags_rc)
    if(NOT brisolet_flags_rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${flags} failed")
    endif()
    separate_arguments(brisolet_${flags} UNIX_COMMAND "${brisolet_${flags}}")
  endforeach()
  add_compile_options(${brisolet_CPPFLAGS} ${brisolet_CXXFLAGS})
  add_link_options(${brisolet_LDFLAGS})
  string(JOIN " " brisolet_shown_flags ${brisolet_CPPFLAGS} ${brisolet_CXXFLAGS} ${brisolet_LDFLAGS})
  message(STATUS "Hardening flags: ${brisolet_shown_flags}")
endif()
