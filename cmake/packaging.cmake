# The Debian package (cpack -G DEB in the build folder). The program and its window module live in
# /usr/lib/brisolet/ with nsis/ (our template and a link to the system's makensis) and icons/
# beside them, where the installer build looks for them; /usr/bin/brisolet links to the program.
# The desktop entry makes the program the handler of brisolet: links. The same package is what
# the self-update installs.
set(CPACK_PACKAGING_INSTALL_PREFIX ${BRISOLET_PACKAGE_PREFIX})
set(brisolet_lib_dir ${BRISOLET_PACKAGE_PROGRAM_DIR})
install(TARGETS brisolet RUNTIME DESTINATION ${brisolet_lib_dir})
install(TARGETS brisolet_desktop LIBRARY DESTINATION ${brisolet_lib_dir})
# The compiler's and linker's version notes (.comment, .note) serve no one on the user's machine;
# Debian's own packages drop them when they strip, as here after the install's strip.
install(CODE "
  foreach(binary brisolet libbrisolet-desktop.so)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${brisolet_lib_dir}/\${binary}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy could not drop the version notes of \${binary}\")
    endif()
  endforeach()")
install(FILES ${CMAKE_SOURCE_DIR}/config/nsis/installer.nsi DESTINATION ${brisolet_lib_dir}/nsis)
install(FILES ${CMAKE_SOURCE_DIR}/icons/setup.ico DESTINATION ${brisolet_lib_dir}/icons)

# Links inside /usr are relative, as Debian's policy asks.
set(brisolet_package_links ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${brisolet_package_links}/bin ${brisolet_package_links}/nsis)
file(RELATIVE_PATH brisolet_makensis_link ${CPACK_PACKAGING_INSTALL_PREFIX}/${brisolet_lib_dir}/nsis /usr/bin/makensis)
file(CREATE_LINK ${brisolet_makensis_link} ${brisolet_package_links}/nsis/makensis SYMBOLIC)
file(CREATE_LINK ../${brisolet_lib_dir}/brisolet ${brisolet_package_links}/bin/brisolet SYMBOLIC)
install(FILES ${brisolet_package_links}/nsis/makensis DESTINATION ${brisolet_lib_dir}/nsis)
install(FILES ${brisolet_package_links}/bin/brisolet DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/config/linux/com.orvek.brisolet.desktop DESTINATION share/applications)
install(FILES ${BRISOLET_ICON_PNG} DESTINATION share/icons/hicolor/512x512/apps RENAME com.orvek.brisolet.png)

# The changelog and the manual page. The changelog's newest entry names the
# version being built: a release adds its entry when it raises the project's version.
set(brisolet_changelog ${CMAKE_SOURCE_DIR}/config/linux/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${brisolet_changelog}
             ${CMAKE_SOURCE_DIR}/config/linux/brisolet.1.in)
file(STRINGS ${brisolet_changelog} brisolet_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^brisolet \\(([^)]*)\\)" brisolet_changelog_entry "${brisolet_changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config/linux/changelog must begin with the entry of brisolet (${PROJECT_VERSION}), "
                      "not with \"${brisolet_changelog_entry}\"")
endif()
set(brisolet_package_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${CMAKE_SOURCE_DIR}/config/linux/brisolet.1.in ${brisolet_package_doc}/brisolet.1 @ONLY)
# Debian ships both compressed at the highest level, without the file's name and time in the
# header (-n), so that the same sources give the same package.
find_program(BRISOLET_GZIP gzip REQUIRED)
foreach(doc IN ITEMS ${brisolet_changelog} ${brisolet_package_doc}/brisolet.1)
  get_filename_component(name ${doc} NAME)
  execute_process(COMMAND ${BRISOLET_GZIP} -9 -n -c ${doc} OUTPUT_FILE ${brisolet_package_doc}/${name}.gz
                  RESULT_VARIABLE brisolet_gzip_rc)
  if(NOT brisolet_gzip_rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${doc}")
  endif()
endforeach()
# The copyright file: the project's part (config/linux/copyright), then each component the program
# embeds with its licence and notices, written from what this build embeds: the npm packages in
# the front end's bundle and the C++ header libraries compiled in (their Debian packages' notices).
find_program(BRISOLET_NODE node REQUIRED)
set(brisolet_embedded_headers)
foreach(header IN ITEMS nlohmann/json.hpp asio/io_context.hpp fmt/core.h)
  string(MAKE_C_IDENTIFIER "BRISOLET_HEADER_${header}" brisolet_header_var)
  find_file(${brisolet_header_var} ${header} REQUIRED)
  get_filename_component(brisolet_header_dir ${${brisolet_header_var}} DIRECTORY)
  list(APPEND brisolet_embedded_headers --headers ${brisolet_header_dir})
endforeach()
if(BRISOLET_UI_BUNDLE_PACKAGES)
  set(brisolet_bundle_arguments --ui ${BRISOLET_UI_DIR} --bundle-packages ${BRISOLET_UI_BUNDLE_PACKAGES})
endif()
add_custom_command(
  OUTPUT ${brisolet_package_doc}/copyright
  COMMAND ${BRISOLET_NODE} ${CMAKE_SOURCE_DIR}/tools/package_doc/copyright.mjs
          --project ${CMAKE_SOURCE_DIR}/config/linux/copyright --output ${brisolet_package_doc}/copyright
          ${brisolet_embedded_headers} ${brisolet_bundle_arguments}
  DEPENDS ${CMAKE_SOURCE_DIR}/config/linux/copyright ${CMAKE_SOURCE_DIR}/tools/package_doc/copyright.mjs
          ${brisolet_ui_ready}
  COMMENT "Writing the package's copyright file")
add_custom_target(brisolet_copyright ALL DEPENDS ${brisolet_package_doc}/copyright)
add_dependencies(brisolet_copyright brisolet_embedded_ui_files)
install(FILES ${brisolet_package_doc}/copyright ${brisolet_package_doc}/changelog.gz
        DESTINATION share/doc/brisolet)
install(FILES ${brisolet_package_doc}/brisolet.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brisolet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Packs, signs and previews web application packages and builds their installers")
set(CPACK_PACKAGE_DESCRIPTION [[
Brisolet is a desktop tool for developers who publish applications on the
Tessaline app platform. It packs a web build folder into a ZEMO package,
scrambled or signed into a v2 container through the store service, verifies
and previews packages offline, and builds Windows installers for them with
NSIS.
]])
set(CPACK_PACKAGE_CONTACT "Brisolet developers <brisolet@users.noreply.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Debian's own packages carry no symbols, and the Release build has no debugging information to
# keep apart, so there is no debug-symbol package.
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the two binaries link, with the versions their symbols need.
# Besides them: the fonts for the Chinese texts and emoji, NSIS, whose compiler the installer
# build runs, and pkexec, through which the self-update runs apt-get.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, fonts-noto-color-emoji, nsis, pkexec")
include(CPack)
