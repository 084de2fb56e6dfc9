#include "store/sign_zemo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "crypto/digests.h"
#include "package/pack_web.h"
#include "platform/file_write.h"
#include "store/certificate_selection.h"
#include "store/endpoints.h"
#include "store/signing_run.h"
#include "text/path_text.h"
#include "zemo_v2/container.h"

namespace store {

namespace {

using json::BindError;
using json::Field;
using json::Node;
using json::Presence;

template <std::optional<std::string> SignZemoOptions::*member>
std::expected<void, BindError> optional_text(const Node& node, SignZemoOptions& record) {
  auto v = json::read_string(node);
  if (!v) return std::unexpected(v.error());
  record.*member = std::move(*v);
  return {};
}

const std::array<Field<SignZemoOptions>, 3> kOptionFields{{
    {"mainExe", Presence::Optional, optional_text<&SignZemoOptions::main_exe>},
    {"version", Presence::Optional, optional_text<&SignZemoOptions::version>},
    {"buildId", Presence::Optional, optional_text<&SignZemoOptions::build_id>},
}};
const json::Schema<SignZemoOptions> kOptionSchema{"struct SignZemoOptions", kOptionFields};

// The whole file, with the system's text on failure.
std::expected<crypto::Bytes, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  crypto::Bytes bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::array<std::uint8_t, 1 << 16> buffer{};
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(saved)));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::expected<SignZemoOptions, json::BindError> read_sign_zemo_options(const json::Node& value) {
  return json::bind(value, kOptionSchema);
}

std::expected<SignZemoResult, std::string> sign_zemo(const SignZemoArgs& args) {
  // 1-2. The payload is the file's bytes exactly as they are; nothing checks their form.
  auto payload = read_file(args.asar_path);
  if (!payload) return std::unexpected(fmt::format("读取 ASAR 文件失败: {}", payload.error()));
  const std::string digest = "sha256:" + crypto::sha256_hex(*payload);
  // 3-4.
  StoreClient client = store_client_new(args.server_url ? *args.server_url : api_base_url());
  auto certificate = resolve_signing_certificate(client, args.access_token, args.certificate_id);
  if (!certificate) return std::unexpected(certificate.error());
  // 5-6. The caller's statements, byte for byte; an empty appName / appSignature states nothing.
  if ((!args.app_name.empty() && args.app_name != certificate->app_name) ||
      (!args.app_signature.empty() && args.app_signature != certificate->app_id)) {
    return std::unexpected(std::string("调用参数中的应用信息与远程证书不一致"));
  }
  if (args.options && args.options->main_exe && *args.options->main_exe != certificate->main_exe.value_or("")) {
    return std::unexpected(std::string("调用参数中的主程序名与远程证书不一致"));
  }
  // 7-10.
  const std::optional<std::string> version = args.options ? args.options->version : std::nullopt;
  const std::optional<std::string> build_id = args.options ? args.options->build_id : std::nullopt;
  auto signed_reply = sign_digest(client, args.access_token, *certificate, digest, version, build_id);
  if (!signed_reply) return std::unexpected(signed_reply.error());
  // 11-13.
  const std::filesystem::path output = package::force_zemo_extension(args.output_path);
  if (auto made = create_output_parent(output, "创建输出目录失败: {}"); !made) return std::unexpected(made.error());
  auto container = zemo_v2::write_zemo_v2(*payload, certificate->app_name, certificate->app_id,
                                          signed_reply->signature, signed_reply->manifest);
  if (!container) return std::unexpected(fmt::format("构建 ZEMO v2 失败: {}", container.error()));
  if (auto written = platform::write_file_atomically(output, *container); !written) {
    return std::unexpected(fmt::format("写入 ZEMO 文件失败: {}", written.error()));
  }
  const std::string shown = text::path_text(output);
  return SignZemoResult{fmt::format("ZEMO v2 签名成功: {}", shown), shown, signed_reply->record_id,
                        signed_reply->signed_at};
}

nlohmann::ordered_json respond_sign_zemo_result(const SignZemoResult& result) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["message"] = result.message;
  answer["outputFile"] = result.output_file;
  answer["signatureRecordId"] = result.signature_record_id;
  answer["signedAt"] = result.signed_at;
  return answer;
}

}  // namespace store
