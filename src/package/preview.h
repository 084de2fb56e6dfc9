#pragma once
// `preview_zemo`: a summary of any package file. A signed package shows its container header and
// signature manifest (nothing is decrypted, hashed or checked); an unsigned package or a plain
// archive shows its entry tree with counts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "package/archive/entry_tree.h"

namespace package {

// The unsigned-package text of `signatureInfoJson` (47 bytes).
inline constexpr std::string_view kUnsignedInfoJson = "{\"type\": \"unsigned\", \"message\": \"未签名包\"}";

struct PreviewResult {
  std::string file_path;  // the argument as given
  bool is_signed = false;
  bool is_obfuscated = false;  // signed: always true; otherwise the file starts with "ZMOBIN02"
  std::string app_name;
  std::string app_signature;  // the container's App ID
  std::string signed_at;
  std::string signer_id;
  std::optional<std::string> signer_email;  // signed packages whose manifest has one
  std::uint64_t file_count = 0;             // signed: 1
  std::uint64_t symlink_count = 0;
  std::uint64_t total_bytes = 0;  // signed: the file's length
  std::string signature_info_json;
  std::optional<TreeNode> root;  // unsigned packages and plain archives
};

// Answers, first failure winning: "路径不是文件", "无法读取文件: {}"; for a file starting with
// "ZEMOV002": "解析 ZEMO v2 头部失败: {}", "提取签名信息失败: {}" (the layout check's text, then
// "签名信息过大 ({} 字节, 上限 1 MiB)" for a manifest length past 1 MiB, which is not read, then the
// strict manifest reader's text), "序列化签名信息失败: {}"; otherwise the unscrambler's texts,
// read_asar_header's texts and build_entry_tree's texts, unchanged. Of a signed package only the
// header and the manifest are read.
std::expected<PreviewResult, std::string> preview_zemo(std::string_view path);

}  // namespace package
