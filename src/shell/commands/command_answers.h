#pragma once
// The JSON answers of the commands whose bodies return plain records. Each writer sits beside its
// command row (package_commands.cpp, inspect_commands.cpp, signing_commands.cpp,
// installer_commands.cpp); keys are written in the order given, which is the order the page and
// the older answers have always had.

#include <string>
#include <vector>

#include "installer/nsis_build.h"
#include "json/writer.h"
#include "package/inspect.h"
#include "package/pack_web.h"
#include "package/preview.h"
#include "package/verify.h"
#include "store/pack_and_sign.h"
#include "store/sign_zemo.h"

namespace shell {

// message, outputFile, packedCount, unpackedCount, totalBytes, durationMs.
json::Object respond_pack_result(const package::PackResult& result);

// valid, appName, appSignature, signedAt, signerId, signerEmail (null when absent),
// signatureRecordId.
json::Object respond_verify_result(const package::VerifyResult& result);

// filePath, isSigned, isObfuscated, appName, appSignature, signedAt, signerId, signerEmail (left
// out when absent), fileCount, symlinkCount, totalBytes, signatureInfoJson, root (left out when
// absent).
json::Object respond_preview_result(const package::PreviewResult& result);

// archivePath, label, fileCount, symlinkCount, totalBytes, root.
json::Object respond_inspect_result(const package::InspectResult& result);

// message, outputFile, signatureRecordId, signedAt.
json::Object respond_sign_zemo_result(const store::SignZemoResult& result);

// outputFile, signedAt, signatureRecordId, packedCount, unpackedCount, totalBytes, durationMs.
json::Object respond_pack_and_sign_result(const store::PackAndSignResult& result);

// message, outputFile, installerSizeBytes.
json::Object respond_nsis_build_result(const installer::NsisBuildResult& result);

// [{"version": "..."}, ...] in the list's order.
json::Object respond_webview2_versions(const std::vector<std::string>& versions);

}  // namespace shell
