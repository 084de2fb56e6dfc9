#include "store/sign_zemo.h"

#include <array>

#include <fmt/format.h>

#include "package/pack_web.h"
#include "platform/file_read.h"
#include "store/certificate_selection.h"
#include "store/endpoints.h"
#include "store/signing_run.h"
#include "text/path_text.h"

namespace store {

namespace {

using json::Field;
using json::field_reader;
using json::Presence;
using json::read_string;

const std::array<Field<SignZemoOptions>, 3> kOptionFields{{
    {"mainExe", Presence::Optional, &field_reader<&SignZemoOptions::main_exe, read_string>},
    {"version", Presence::Optional, &field_reader<&SignZemoOptions::version, read_string>},
    {"buildId", Presence::Optional, &field_reader<&SignZemoOptions::build_id, read_string>},
}};
const json::Schema<SignZemoOptions> kOptionSchema{"struct SignZemoOptions", kOptionFields};

}  // namespace

std::expected<SignZemoOptions, json::BindError> read_sign_zemo_options(const json::Node& value) {
  return json::bind(value, kOptionSchema);
}

std::expected<SignZemoResult, std::string> sign_zemo(const SignZemoArgs& args) {
  // The payload is the file's bytes exactly as they are; nothing checks their form.
  // The file is read twice, never held: once for the digest the store signs, once more into the
  // container, which checks that the bytes are still those.
  auto payload = [&]() -> std::expected<PayloadDigest, std::string> {
    // Opened without blocking and only as a regular file; failures are the system's text.
    auto reader = platform::FileReader::open(args.asar_path);
    if (!reader) return std::unexpected(std::move(reader.error().text));
    return digest_payload([&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
      auto got = reader->read_full(into);
      if (!got) return std::unexpected(std::move(got.error().text));
      return *got;
    });
  }();
  if (!payload) return std::unexpected(fmt::format("读取 ASAR 文件失败: {}", payload.error()));
  const std::string& digest = payload->digest;
  // The certificate must exist in the account and be fit to sign.
  StoreClient client = store_client_new(args.server_url ? *args.server_url : api_base_url());
  auto certificate = resolve_signing_certificate(client, args.access_token, args.certificate_id);
  if (!certificate) return std::unexpected(certificate.error());
  // The caller's statements, byte for byte; an empty appName / appSignature states nothing.
  if ((!args.app_name.empty() && args.app_name != certificate->app_name) ||
      (!args.app_signature.empty() && args.app_signature != certificate->app_id)) {
    return std::unexpected(std::string("调用参数中的应用信息与远程证书不一致"));
  }
  if (args.options && args.options->main_exe && *args.options->main_exe != certificate->main_exe.value_or("")) {
    return std::unexpected(std::string("调用参数中的主程序名与远程证书不一致"));
  }
  // The store signs the digest; its reply is checked before anything is written.
  const std::optional<std::string> version = args.options ? args.options->version : std::nullopt;
  const std::optional<std::string> build_id = args.options ? args.options->build_id : std::nullopt;
  auto signed_reply = sign_digest(client, args.access_token, *certificate, digest, version, build_id);
  if (!signed_reply) return std::unexpected(signed_reply.error());
  // The container goes to the output path with the package extension.
  const std::filesystem::path output = package::force_zemo_extension(args.output_path);
  auto reader = platform::FileReader::open(args.asar_path);
  if (!reader) return std::unexpected(fmt::format("读取 ASAR 文件失败: {}", reader.error().text));
  auto read_again = [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
    auto got = reader->read_full(into);
    if (!got) return std::unexpected(fmt::format("读取 ASAR 文件失败: {}", got.error().text));
    return *got;
  };
  if (auto written = write_signed_container(output, payload->length, read_again, *certificate, *signed_reply,
                                            "写入 ZEMO 文件失败: {}");
      !written) {
    return std::unexpected(written.error());
  }
  const std::string shown = text::path_text(output);
  return SignZemoResult{fmt::format("ZEMO v2 签名成功: {}", shown), shown, signed_reply->record_id,
                        signed_reply->signed_at};
}

}  // namespace store
