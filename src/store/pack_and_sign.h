#pragma once
// `pack_and_sign_zemo`: packs a folder into an archive exactly as folder packing does, has the
// store sign its digest and writes a signed container. The store is contacted only after the
// whole archive is built, and the output folder is made only after signing succeeded.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "package/pack_options.h"

namespace store {

struct PackAndSignResult {
  std::string output_file;  // the forced output path as text
  std::string signed_at;
  std::string signature_record_id;
  std::uint64_t packed_count = 0;
  std::uint64_t unpacked_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t duration_ms = 0;
};

// Where a run's time went, for the benchmark; left untouched by the command.
struct PackAndSignTimings {
  std::chrono::nanoseconds walk_and_archive{0};
  std::chrono::nanoseconds digest{0};
  std::chrono::nanoseconds store_round_trip{0};  // list, selection, signing request, reply checks
  std::chrono::nanoseconds container{0};         // output folder, container build and write
};

// Failure texts in step order: "source_dir does not exist or is not a directory", the unpack
// matcher's texts, the walk's texts, "failed to open {}: {}", "failed to read {}: {}",
// "asar write failed: {}", "asar finalize failed: {}", the selection's texts,
// "签名请求失败: {}", the reply check's texts, "创建输出目录失败: {}", "构建 ZEMO v2 失败: {}",
// "写入文件失败: {}".
std::expected<PackAndSignResult, std::string> pack_and_sign_zemo(const std::filesystem::path& source_dir,
                                                                 const std::filesystem::path& output_file,
                                                                 const std::string& access_token,
                                                                 const std::string& certificate_id,
                                                                 const std::optional<package::PackAndSignOptions>& options,
                                                                 PackAndSignTimings* timings = nullptr);

}  // namespace store
