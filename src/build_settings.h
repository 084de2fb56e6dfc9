#pragma once
// Values fixed when the program is built (CMake cache variables, see cmake/build_settings.cmake).
// They are constants, not settings: nothing changes them at run time.

namespace settings {

// The program's version, "MAJOR.MINOR.PATCH" from the project's version in CMakeLists.txt.
extern const char* const kVersion;

// The source folder of a test build, searched after the program's own folder for the compiler
// and the default icon; "" in every other build (a Release build above all), which never looks in
// the folders of the machine it was built on, and does not hold their paths.
extern const char* const kTestSourceDir;

// Root of trust for certificate attestations: Base64 of the platform root Ed25519 public key and
// its identifier (lower-case hex SHA-256 of the key's 32 bytes).
extern const char* const kPlatformRootPublicKey;
extern const char* const kPlatformRootKeyId;
// HKDF-SHA256 salt of the signed-container payload key (ASCII).
extern const char* const kPayloadKeySalt;
// The store service: HTTPS origin without a trailing "/", the OAuth client identifier and the
// OAuth authorize address. Environment variables override them at run time (store/endpoints.h).
extern const char* const kStoreOrigin;
extern const char* const kOauthClientId;
extern const char* const kOauthAuthorizeUrl;
// A CA file trusted besides the system store, or "" (always "" in a Release build).
extern const char* const kTestCaFile;

// The WebView2 runtime vendor services (https origins, no trailing "/"): download links and
// the release feed; whether a test build reads them from the environment variables
// BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN and BRISOLET_WEBVIEW2_FEED_ORIGIN instead.
extern const char* const kWebView2DownloadOrigin;
extern const char* const kWebView2FeedOrigin;
extern const bool kWebView2OriginsFromEnvironment;

// Self-update: the endpoint's https origin (no trailing "/"); whether a test build reads it from
// the environment variable BRISOLET_UPDATE_ORIGIN instead; the Base64 of the minisign public-key
// file; the installer command for a downloaded .deb, its words separated by the byte 0x1F (the
// package path is appended); the program that the installed package holds, which the update
// starts once it is installed.
extern const char* const kUpdateOrigin;
extern const bool kUpdateOriginFromEnvironment;
extern const char* const kUpdatePublicKey;
extern const char* const kUpdateInstaller;
extern const char* const kUpdateInstalledProgram;

}  // namespace settings
