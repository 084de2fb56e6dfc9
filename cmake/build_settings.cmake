# Values fixed when the program is built. Every one of them lands in one generated source file,
# build_settings.cpp, declared by src/build_settings.h. Development and test builds point every
# network origin at loopback so that nothing leaves the machine.
set(BRISOLET_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# <settings: add new cache variables above this line>

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.cpp.in ${BRISOLET_GENERATED_DIR}/build_settings.cpp @ONLY)
add_library(brisolet_settings STATIC ${BRISOLET_GENERATED_DIR}/build_settings.cpp)
target_include_directories(brisolet_settings PUBLIC ${CMAKE_SOURCE_DIR}/src ${BRISOLET_GENERATED_DIR})
