#pragma once
// `sign_zemo`: an archive file as it lies on disk becomes a signed container through the store,
// after the caller's statements about the application are checked against the certificate.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/binder.h"
#include "json/node.h"

namespace store {

struct SignZemoOptions {
  std::optional<std::string> main_exe;  // "mainExe": must equal the certificate's when present
  std::optional<std::string> version;   // "version": sent in the signing request
  std::optional<std::string> build_id;  // "buildId": sent in the signing request
};

// An object by key (unknown keys skipped, null means absent) or an array of up to three values;
// "invalid length {}, expected fewer elements in array" for a fourth, "invalid type: {},
// expected struct SignZemoOptions" for any other value, "expected a string" for a bad field.
std::expected<SignZemoOptions, json::BindError> read_sign_zemo_options(const json::Node& value);

struct SignZemoArgs {
  std::filesystem::path asar_path;
  std::filesystem::path output_path;
  std::string certificate_id;
  std::string app_name;       // empty: no expectation
  std::string app_signature;  // empty: no expectation
  std::string access_token;
  std::optional<std::string> server_url;  // replaces api_base_url when present, even empty
  std::optional<SignZemoOptions> options;
};

struct SignZemoResult {
  std::string message;              // "ZEMO v2 签名成功: {}"
  std::string output_file;          // the forced output path as text
  std::string signature_record_id;  // the store's signature record id
  std::string signed_at;            // as received
};

// The whole command body; its failure texts, in step order: "读取 ASAR 文件失败: {}", the
// selection's texts, "调用参数中的应用信息与远程证书不一致", "调用参数中的主程序名与远程证书不一致",
// "签名请求失败: {}", the reply check's texts, "创建输出目录失败: {}", "构建 ZEMO v2 失败: {}",
// "写入 ZEMO 文件失败: {}". A failure writes no file.
std::expected<SignZemoResult, std::string> sign_zemo(const SignZemoArgs& args);

}  // namespace store
