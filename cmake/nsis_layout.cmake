# Lays out the NSIS compiler and our template the way the installer build looks for them:
# <program folder>/nsis/makensis (a link to the system's compiler) with installer.nsi beside it.
# The main program lives in the build folder, the test runner in test/ and the unit tests in
# tests/, so each of those folders gets its own nsis/.
find_program(BRISOLET_MAKENSIS makensis)
if(BRISOLET_MAKENSIS)
  set(brisolet_nsis_outputs "")
  foreach(folder ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/test ${CMAKE_BINARY_DIR}/tests)
    add_custom_command(
      OUTPUT ${folder}/nsis/makensis ${folder}/nsis/installer.nsi
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/nsis
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${BRISOLET_MAKENSIS} ${folder}/nsis/makensis
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/config/nsis/installer.nsi
              ${folder}/nsis/installer.nsi
      DEPENDS ${CMAKE_SOURCE_DIR}/config/nsis/installer.nsi
      COMMENT "Laying out nsis/ in ${folder}")
    list(APPEND brisolet_nsis_outputs ${folder}/nsis/makensis ${folder}/nsis/installer.nsi)
  endforeach()
  add_custom_target(brisolet_nsis_layout ALL DEPENDS ${brisolet_nsis_outputs})

  # The program and the test tools are defined after this file is read; hook them up at the end.
  function(brisolet_nsis_layout_dependencies)
    foreach(target brisolet brisolet-invoke installer_tests installer_slow_tests)
      if(TARGET ${target})
        add_dependencies(${target} brisolet_nsis_layout)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL brisolet_nsis_layout_dependencies)
endif()
