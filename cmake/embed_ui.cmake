# The front end and the icon compiled into the program. When ui/ holds the front end's project,
# its build (npm ci when the lock file changed, then npm run build) runs first and writes into
# this build folder (ui-dist), which is embedded; without it a small placeholder page stands in.
# The front end's own build settings (the store's web origin for the links it opens) come from
# this build's settings, so each build folder embeds a front end of its own. Every file becomes one brotli stream
# (tools/embed_ui/embed_ui.cpp). The window icon is also written as a PNG picture for the desktop
# entry (tools/embed_ui/make_icon.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_executable(brisolet_embed_ui ${CMAKE_SOURCE_DIR}/tools/embed_ui/embed_ui.cpp)
target_link_libraries(brisolet_embed_ui PRIVATE PkgConfig::BROTLI_ENC OpenSSL::Crypto)
add_executable(brisolet_make_icon ${CMAKE_SOURCE_DIR}/tools/embed_ui/make_icon.cpp
               ${CMAKE_SOURCE_DIR}/src/shell/app/window_icon.cpp)
target_include_directories(brisolet_make_icon PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(brisolet_make_icon PRIVATE ZLIB::ZLIB nlohmann_json::nlohmann_json)

set(BRISOLET_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${BRISOLET_UI_DIR}/package.json)
  find_program(BRISOLET_NPM npm REQUIRED)
  file(GLOB_RECURSE brisolet_ui_inputs CONFIGURE_DEPENDS ${BRISOLET_UI_DIR}/src/* ${BRISOLET_UI_DIR}/public/*)
  foreach(file index.html package.json package-lock.json vite.config.ts vite.config.js tsconfig.json
          tsconfig.app.json tsconfig.node.json postcss.config.js)
    if(EXISTS ${BRISOLET_UI_DIR}/${file})
      list(APPEND brisolet_ui_inputs ${BRISOLET_UI_DIR}/${file})
    endif()
  endforeach()
  set(brisolet_ui_dist ${CMAKE_BINARY_DIR}/ui-dist)
  # Rewritten only when a value changes, so that a changed setting builds the front end again.
  set(brisolet_ui_settings ${CMAKE_BINARY_DIR}/ui-build.env)
  file(CONFIGURE OUTPUT ${brisolet_ui_settings} CONTENT "VITE_STORE_WEB_ORIGIN=${BRISOLET_STORE_ORIGIN}\n")
  # The npm packages whose code the bundle holds, which the package's copyright file names.
  set(BRISOLET_UI_BUNDLE_PACKAGES ${CMAKE_BINARY_DIR}/ui-bundle-packages.json)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui-build.stamp
    BYPRODUCTS ${BRISOLET_UI_BUNDLE_PACKAGES}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/embed_ui/build_ui.sh ${BRISOLET_UI_DIR} ${brisolet_ui_dist} ${brisolet_ui_settings}
            ${BRISOLET_UI_BUNDLE_PACKAGES}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-build.stamp
    DEPENDS ${brisolet_ui_inputs} ${brisolet_ui_settings} ${CMAKE_SOURCE_DIR}/tools/embed_ui/build_ui.sh
    COMMENT "Building the front end (ui/)"
    USES_TERMINAL)
  set(brisolet_ui_ready ${CMAKE_BINARY_DIR}/ui-build.stamp)
else()
  set(BRISOLET_UI_BUNDLE_PACKAGES "")
  set(brisolet_ui_dist ${CMAKE_SOURCE_DIR}/cmake/placeholder_ui)
  file(GLOB_RECURSE brisolet_ui_ready CONFIGURE_DEPENDS ${brisolet_ui_dist}/*)
endif()

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/embedded-ui.stamp
  BYPRODUCTS ${BRISOLET_GENERATED_DIR}/embedded_ui.cpp
  COMMAND brisolet_embed_ui ${brisolet_ui_dist} ${BRISOLET_GENERATED_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/embedded-ui.stamp
  DEPENDS brisolet_embed_ui ${brisolet_ui_ready}
  COMMENT "Compressing the front end into the program")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/embedded-icon.stamp
  BYPRODUCTS ${BRISOLET_GENERATED_DIR}/icon/brisolet.png
  COMMAND brisolet_make_icon ${BRISOLET_GENERATED_DIR}/icon
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/embedded-icon.stamp
  DEPENDS brisolet_make_icon
  COMMENT "Writing the program icon as PNG")
add_custom_target(brisolet_embedded_ui_files
  DEPENDS ${CMAKE_BINARY_DIR}/embedded-ui.stamp ${CMAKE_BINARY_DIR}/embedded-icon.stamp)

add_library(brisolet_embedded_ui STATIC ${BRISOLET_GENERATED_DIR}/embedded_ui.cpp)
add_dependencies(brisolet_embedded_ui brisolet_embedded_ui_files)
target_include_directories(brisolet_embedded_ui PUBLIC ${CMAKE_SOURCE_DIR}/tools/embed_ui)
set(BRISOLET_ICON_PNG ${BRISOLET_GENERATED_DIR}/icon/brisolet.png)
