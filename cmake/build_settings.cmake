# Values fixed when the program is built. Every one of them lands in one generated source file,
# build_settings.cpp, declared by src/build_settings.h. Development and test builds point every
# network origin at loopback so that nothing leaves the machine.
set(BRISOLET_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# The program's version is the project's. The program reads it as a semantic version when it starts,
# and project() also takes a fourth part and leading zeros, which that reading refuses.
if(NOT PROJECT_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "the project's version must be MAJOR.MINOR.PATCH without leading zeros, not ${PROJECT_VERSION}")
endif()

# Root of trust for certificate attestations: the platform root's Ed25519 public key (Base64 of
# its 32 bytes) and its identifier, the lower-case hex SHA-256 of those 32 bytes. Development and
# test builds use the public RFC 8032 section 7.1 TEST 1 key, whose private half is published, so
# a Release build refuses it and refuses an identifier that does not belong to the key.
set(BRISOLET_PLATFORM_ROOT_PUBLIC_KEY "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=" CACHE STRING
    "Platform root Ed25519 public key, standard Base64 of 32 bytes")
set(BRISOLET_PLATFORM_ROOT_KEY_ID "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9" CACHE STRING
    "Lower-case hex SHA-256 of the platform root key's 32 bytes")
# HKDF salt of the signed-container payload key; containers written with another salt cannot be read.
set(BRISOLET_PAYLOAD_KEY_SALT "lumo-pad-x7" CACHE STRING "HKDF-SHA256 salt of the container payload key")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  if(BRISOLET_PLATFORM_ROOT_PUBLIC_KEY STREQUAL "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")
    message(FATAL_ERROR "BRISOLET_PLATFORM_ROOT_PUBLIC_KEY is the public RFC 8032 test key; "
                        "a Release build needs the platform's own root key")
  endif()
  find_program(BRISOLET_OPENSSL_TOOL openssl REQUIRED)
  execute_process(COMMAND printf %s "${BRISOLET_PLATFORM_ROOT_PUBLIC_KEY}"
                  COMMAND ${BRISOLET_OPENSSL_TOOL} base64 -d -A
                  COMMAND ${BRISOLET_OPENSSL_TOOL} dgst -sha256 -r
                  OUTPUT_VARIABLE brisolet_root_digest RESULT_VARIABLE brisolet_root_rc)
  execute_process(COMMAND printf %s "${BRISOLET_PLATFORM_ROOT_PUBLIC_KEY}"
                  COMMAND ${BRISOLET_OPENSSL_TOOL} base64 -d -A
                  COMMAND wc -c
                  OUTPUT_VARIABLE brisolet_root_length OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(SUBSTRING "${brisolet_root_digest}" 0 64 brisolet_root_digest)
  string(LENGTH "${BRISOLET_PLATFORM_ROOT_PUBLIC_KEY}" brisolet_root_text_length)
  if(NOT brisolet_root_rc EQUAL 0 OR NOT brisolet_root_length EQUAL 32 OR NOT brisolet_root_text_length EQUAL 44)
    message(FATAL_ERROR "BRISOLET_PLATFORM_ROOT_PUBLIC_KEY must be standard Base64 of 32 bytes")
  endif()
  if(NOT brisolet_root_digest STREQUAL BRISOLET_PLATFORM_ROOT_KEY_ID)
    message(FATAL_ERROR "BRISOLET_PLATFORM_ROOT_KEY_ID must be the lower-case hex SHA-256 of the root key's "
                        "32 bytes (${brisolet_root_digest})")
  endif()
endif()

# The store service: its HTTPS origin (no trailing "/"), the program's OAuth client identifier and
# the authorize address. Development and test builds point at a refused loopback port, so nothing
# leaves the machine; the environment variables BRISOLET_API_URL, BRISOLET_CLIENT_ID and
# BRISOLET_OAUTH_URL override them at run time.
set(BRISOLET_STORE_ORIGIN "https://127.0.0.1:9" CACHE STRING "Store service HTTPS origin, without a trailing slash")
set(BRISOLET_OAUTH_CLIENT_ID "brisolet-desktop" CACHE STRING "OAuth client identifier of the program")
set(BRISOLET_OAUTH_AUTHORIZE_URL "${BRISOLET_STORE_ORIGIN}/oauth/authorize" CACHE STRING "OAuth authorize address")
# A test build also trusts the test CA that the test setup makes (tests/standins); the file is
# read at run time from this fixed path. A Release build trusts the system CA store only.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(brisolet_trust_default OFF)
else()
  set(brisolet_trust_default ${BRISOLET_TESTS})
endif()
option(BRISOLET_TRUST_TEST_CA "Trust the test CA file (test builds only)" ${brisolet_trust_default})
set(BRISOLET_TEST_CA_FILE "${CMAKE_BINARY_DIR}/test-ca/ca.pem" CACHE STRING "Test CA file trusted when BRISOLET_TRUST_TEST_CA is on")
if(BRISOLET_TRUST_TEST_CA)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "BRISOLET_TRUST_TEST_CA must stay off in a Release build")
  endif()
  set(BRISOLET_TRUSTED_TEST_CA "${BRISOLET_TEST_CA_FILE}")
else()
  set(BRISOLET_TRUSTED_TEST_CA "")
endif()

# The WebView2 runtime's vendor services: the download links and the release feed, as https
# origins without a trailing "/". Development and test builds point at a refused loopback port;
# tests hand the stand-in's origin to the download and feed calls directly. A test build
# (BRISOLET_TEST_HOOKS) also reads them from BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN and
# BRISOLET_WEBVIEW2_FEED_ORIGIN at run time, so that make run reaches the WebView2 stand-in; a
# Release build keeps the origins it was built with.
set(BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN "https://127.0.0.1:9" CACHE STRING "WebView2 download service https origin")
set(BRISOLET_WEBVIEW2_FEED_ORIGIN "https://127.0.0.1:9" CACHE STRING "WebView2 release feed https origin")
foreach(brisolet_origin BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN BRISOLET_WEBVIEW2_FEED_ORIGIN)
  if(NOT ${brisolet_origin} MATCHES "^https://[^/?#]+$")
    message(FATAL_ERROR "${brisolet_origin} must be an https origin without a path")
  endif()
endforeach()
if(BRISOLET_TEST_HOOKS)
  set(BRISOLET_WEBVIEW2_ORIGINS_OVERRIDE_VALUE true)
else()
  set(BRISOLET_WEBVIEW2_ORIGINS_OVERRIDE_VALUE false)
endif()

# Self-update: the update endpoint's https origin (the path is fixed in the program), the Base64
# of the minisign public-key file that signs the updates, and the command that installs a
# downloaded .deb (a list; the package's path is appended as its last argument). Development and
# test builds use the stand-in's fixed loopback port, the test key of tests/standins/update-key
# (its secret half is in the repository, so a Release build refuses it) and, in test builds, the
# stand-in installer that only logs what it was given.
set(BRISOLET_UPDATE_ORIGIN "https://127.0.0.1:47631" CACHE STRING "Update endpoint https origin, without a trailing slash")
set(BRISOLET_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUFBNjhDQjQyNkM3NEYyRQpSV1F1VDhjbXRJeW02cnlFaEM1aEdkeWRtK0kyemhFTkZmbG9ndjk3N1c4QU00TTN5YlZaa3pGSQo=" CACHE STRING
    "Base64 of the minisign public-key file that verifies updates (152 characters)")
if(BRISOLET_TESTS AND NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set(brisolet_installer_default "${CMAKE_SOURCE_DIR}/tests/standins/update-installer.sh")
else()
  set(brisolet_installer_default "/usr/bin/pkexec;/usr/bin/apt-get;install;-y")
endif()
set(BRISOLET_UPDATE_INSTALLER "${brisolet_installer_default}" CACHE STRING
    "Command (a list, the program as a path) that installs a downloaded update package; its path is appended")
# Where the package puts the program (packaging.cmake lays the package out from these two), and
# the program that the self-update starts once the package is installed: that file, not the
# running one, which may be a copy the package does not replace. With the stand-in installer,
# which installs nothing, it is this build's own program.
set(BRISOLET_PACKAGE_PREFIX /usr)
set(BRISOLET_PACKAGE_PROGRAM_DIR lib/brisolet)
if(BRISOLET_UPDATE_INSTALLER STREQUAL "${CMAKE_SOURCE_DIR}/tests/standins/update-installer.sh")
  set(brisolet_installed_program_default "${CMAKE_BINARY_DIR}/brisolet")
else()
  set(brisolet_installed_program_default "${BRISOLET_PACKAGE_PREFIX}/${BRISOLET_PACKAGE_PROGRAM_DIR}/brisolet")
endif()
set(BRISOLET_UPDATE_INSTALLED_PROGRAM "${brisolet_installed_program_default}" CACHE STRING
    "The program (an absolute path) that an installed update package holds; the self-update starts it")
if(NOT IS_ABSOLUTE "${BRISOLET_UPDATE_INSTALLED_PROGRAM}")
  message(FATAL_ERROR "BRISOLET_UPDATE_INSTALLED_PROGRAM must be an absolute path")
endif()
# Test builds may read the update origin from BRISOLET_UPDATE_ORIGIN at run time, so a test can
# point the program at a stand-in on any port; a Release build never does.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(brisolet_update_override_default OFF)
else()
  set(brisolet_update_override_default ${BRISOLET_TESTS})
endif()
option(BRISOLET_UPDATE_ORIGIN_OVERRIDE "Read the update origin from the environment (test builds only)"
       ${brisolet_update_override_default})
if(NOT BRISOLET_UPDATE_ORIGIN MATCHES "^https://[^/?#]+$")
  message(FATAL_ERROR "BRISOLET_UPDATE_ORIGIN must be an https origin without a path")
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  if(BRISOLET_UPDATE_ORIGIN_OVERRIDE)
    message(FATAL_ERROR "BRISOLET_UPDATE_ORIGIN_OVERRIDE must stay off in a Release build")
  endif()
  if(BRISOLET_UPDATE_PUBKEY STREQUAL "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUFBNjhDQjQyNkM3NEYyRQpSV1F1VDhjbXRJeW02cnlFaEM1aEdkeWRtK0kyemhFTkZmbG9ndjk3N1c4QU00TTN5YlZaa3pGSQo=")
    message(FATAL_ERROR "BRISOLET_UPDATE_PUBKEY is the repository's test key; a Release build needs the "
                        "update signer's own key")
  endif()
  # The key must decode to a minisign public-key file: a comment line, then "RW" and 54 more
  # Base64 characters (algorithm "Ed", 8-byte key id, 32-byte key).
  find_program(BRISOLET_OPENSSL_TOOL openssl REQUIRED)
  execute_process(COMMAND printf %s "${BRISOLET_UPDATE_PUBKEY}"
                  COMMAND ${BRISOLET_OPENSSL_TOOL} base64 -d -A
                  OUTPUT_VARIABLE brisolet_update_key_file RESULT_VARIABLE brisolet_update_key_rc)
  if(NOT brisolet_update_key_rc EQUAL 0 OR NOT brisolet_update_key_file MATCHES
     "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+=*\n?$")
    message(FATAL_ERROR "BRISOLET_UPDATE_PUBKEY does not decode to a minisign public-key file")
  endif()
endif()
# The program is started by its path, never looked up in PATH.
list(GET BRISOLET_UPDATE_INSTALLER 0 brisolet_installer_program)
if(NOT IS_ABSOLUTE "${brisolet_installer_program}")
  message(FATAL_ERROR "BRISOLET_UPDATE_INSTALLER must start with the installer's absolute path")
endif()
string(REPLACE ";" "\\037" BRISOLET_UPDATE_INSTALLER_JOINED "${BRISOLET_UPDATE_INSTALLER}")
if(BRISOLET_UPDATE_ORIGIN_OVERRIDE)
  set(BRISOLET_UPDATE_ORIGIN_OVERRIDE_VALUE true)
else()
  set(BRISOLET_UPDATE_ORIGIN_OVERRIDE_VALUE false)
endif()

# A test build finds the compiler layout and the default icon in its source folder as well; any
# other build searches only the folders of the program as installed, never those of the machine it
# was built on (where another user may have made them), and keeps no path of that machine.
if(BRISOLET_TESTS AND NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set(BRISOLET_TEST_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
else()
  set(BRISOLET_TEST_SOURCE_DIR "")
endif()

# <settings: add new cache variables above this line>

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.cpp.in ${BRISOLET_GENERATED_DIR}/build_settings.cpp @ONLY)
add_library(brisolet_settings STATIC ${BRISOLET_GENERATED_DIR}/build_settings.cpp)
target_include_directories(brisolet_settings PUBLIC ${CMAKE_SOURCE_DIR}/src ${BRISOLET_GENERATED_DIR})
