# The Debian package (cpack -G DEB in the build folder). The program and its window module live in
# /usr/lib/brisolet/ with nsis/ (our template and a link to the system's makensis) and icons/
# beside them, where the installer build looks for them; /usr/bin/brisolet links to the program.
# The desktop entry makes the program the handler of brisolet: links. The same package is what
# the self-update installs.
set(brisolet_lib_dir lib/brisolet)
install(TARGETS brisolet RUNTIME DESTINATION ${brisolet_lib_dir})
install(TARGETS brisolet_desktop LIBRARY DESTINATION ${brisolet_lib_dir})
install(FILES ${CMAKE_SOURCE_DIR}/config/nsis/installer.nsi DESTINATION ${brisolet_lib_dir}/nsis)
install(FILES ${CMAKE_SOURCE_DIR}/icons/setup.ico DESTINATION ${brisolet_lib_dir}/icons)

set(brisolet_package_links ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${brisolet_package_links}/bin ${brisolet_package_links}/nsis)
file(CREATE_LINK /usr/bin/makensis ${brisolet_package_links}/nsis/makensis SYMBOLIC)
file(CREATE_LINK ../lib/brisolet/brisolet ${brisolet_package_links}/bin/brisolet SYMBOLIC)
install(FILES ${brisolet_package_links}/nsis/makensis DESTINATION ${brisolet_lib_dir}/nsis)
install(FILES ${brisolet_package_links}/bin/brisolet DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/config/linux/com.orvek.brisolet.desktop DESTINATION share/applications)
install(FILES ${BRISOLET_ICON_PNG} DESTINATION share/icons/hicolor/512x512/apps RENAME com.orvek.brisolet.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brisolet)
set(CPACK_PACKAGE_VERSION 2.4.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Packs, signs and previews web application packages and builds their installers")
set(CPACK_PACKAGE_CONTACT "Brisolet developers <brisolet@users.noreply.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The libraries the program links, the fonts for its Chinese texts and emoji, NSIS, whose
# compiler the installer build runs, and pkexec, through which the self-update runs apt-get.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgtk-3-0, libwebkit2gtk-4.1-0, libcurl4, libssl3, libfmt9, libbrotli1, zlib1g, fonts-noto-cjk, fonts-noto-color-emoji, nsis, pkexec")
include(CPack)
