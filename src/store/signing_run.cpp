/*
 * Hashes a payload, has the store sign the digest and streams the payload into a signed container
 * file. The text from digest_payload goes to sign_digest, and the SignedReply from there goes to
 * write_signed_container. Writing takes a second pass over the payload, whose digest must match
 * the signed one before the file is committed. Read callbacks signal the end by delivering less
 * than asked.
 */
#include "store/signing_run.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "crypto/digest_worker.h"
#include "crypto/digests.h"

#include "platform/file_write.h"
#include "platform/path_walk.h"
#include "store/request_id.h"
#include "zemo_v2/container.h"

namespace store {

// The same fresh id goes into the request and into the check of the reply. Each call draws a new
// one, so a repeated attempt never reuses the id of the last.
std::expected<SignedReply, std::string> sign_digest(StoreClient& client, std::string_view access_token,
                                                    const CertificateData& certificate, const std::string& digest,
                                                    const std::optional<std::string>& version,
                                                    const std::optional<std::string>& build_id) {
  auto request_id = new_request_id();
  if (!request_id) return std::unexpected(request_id.error());
  const SignRequest request{certificate.certificate_id, digest, *request_id, version, build_id};
  auto reply = request_signature(client, access_token, request);
  if (!reply) return std::unexpected(fmt::format("签名请求失败: {}", format_store_error(reply.error())));
  auto signature = verify_sign_reply(certificate, *reply, digest, *request_id);
  if (!signature) return std::unexpected(signature.error());
  return SignedReply{*signature, signature_info_from_reply(reply->signature_info), reply->signature_info.id,
                     reply->signature_info.signed_at};
}

std::expected<PayloadDigest, std::string> digest_payload(const zemo_v2::ReadNext& read_payload) {
  // A ring of four 1 MiB buffers: reading one while the worker hashes the one before.
  auto worker = crypto::Sha256Worker::start(4, std::size_t{1} << 20);
  if (!worker) return std::unexpected(worker.error());
  PayloadDigest result;
  for (;;) {
    const std::span<std::uint8_t> buffer = (*worker)->next();
    auto got = read_payload(buffer);
    if (!got) return std::unexpected(got.error());
    (*worker)->hand_over(*got);
    result.length += *got;
    // The short piece has already been handed over, so the tail is hashed too. With 1 MiB buffers,
    // 2.5 MiB takes three reads, and exactly 2 MiB also takes three, the last giving 0. A reader
    // that delivers less than asked in midstream would cut the digest short.
    if (*got < buffer.size()) break;
  }
  result.digest = "sha256:" + crypto::hex_lower((*worker)->finish());
  return result;
}

std::expected<void, std::string> write_signed_container(const std::filesystem::path& output, crypto::ByteView payload,
                                                        const CertificateData& certificate, const SignedReply& reply,
                                                        std::string_view write_failed) {
  std::size_t at = 0;
  auto from_memory = [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
    // Capped by what is left, so at never passes the end and the subtraction cannot wrap: 10 bytes
    // asked for in pieces of 4 come as 4, 4, 2 and then 0.
    const std::size_t n = std::min(into.size(), payload.size() - at);
    std::copy_n(payload.data() + at, n, into.data());
    at += n;
    return n;
  };
  return write_signed_container(output, payload.size(), from_memory, certificate, reply, write_failed);
}

std::expected<void, std::string> write_signed_container(const std::filesystem::path& output,
                                                        std::uint64_t payload_length,
                                                        const zemo_v2::ReadNext& read_payload,
                                                        const CertificateData& certificate, const SignedReply& reply,
                                                        std::string_view write_failed) {
  // A bare file name has an empty parent path and needs no folder.
  if (const std::filesystem::path parent = output.parent_path(); !parent.empty()) {
    if (auto made = platform::create_folders(parent); !made) {
      return std::unexpected(fmt::format("创建输出目录失败: {}", made.error()));
    }
  }
  // The output file is made at the first byte, once every check of the writer has passed, so a
  // refused container is reported as such and a failed write after it as a write failure.
  std::optional<platform::AtomicFileWriter> file;
  std::optional<std::string> passed_up;  // a failure of reading or writing, already worded
  auto append = [&](crypto::ByteView bytes) -> std::expected<void, std::string> {
    if (!file) {
      auto created = platform::AtomicFileWriter::create(output);
      if (!created) {
        // The format text is a parameter, so fmt::runtime is needed in place of the compile-time
        // check. Only one argument is supplied: a text with a second "{}" would throw.
        passed_up = fmt::format(fmt::runtime(write_failed), created.error());
        return std::unexpected(*passed_up);
      }
      file.emplace(std::move(*created));
    }
    if (auto r = file->append(bytes); !r) {
      passed_up = fmt::format(fmt::runtime(write_failed), r.error());
      return std::unexpected(*passed_up);
    }
    return {};
  };
  auto read = [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
    auto got = read_payload(into);
    if (!got) passed_up = got.error();
    return got;
  };
  auto digest = zemo_v2::write_zemo_v2_streaming(payload_length, read, certificate.app_name, certificate.app_id,
                                                 reply.signature, reply.manifest, append);
  if (!digest) {
    // A failed callback also comes back as an error of the container writer. passed_up tells the
    // two apart, so a read or write failure keeps its own wording and does not get the container
    // prefix on top.
    if (passed_up) return std::unexpected(*passed_up);
    return std::unexpected(fmt::format("构建 ZEMO v2 失败: {}", digest.error()));
  }
  // The store signed the digest of the bytes as they were first read: bytes that changed since
  // would give a package that never verifies.
  auto signed_digest = crypto::normalize_sha256_hash(reply.manifest.file_hash);
  // The manifest holds the hash as received, so it is normalised before it is compared with the
  // prefixed hex of the second pass. Returning here skips the commit, which leaves the target as
  // it was.
  if (!signed_digest || *signed_digest != "sha256:" + crypto::hex_lower(*digest)) {
    return std::unexpected(fmt::format("构建 ZEMO v2 失败: {}", zemo_v2::kPayloadChanged));
  }
  // Must stay the last step: the output takes the target's place here, after the digest comparison
  // has passed.
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(fmt::format(fmt::runtime(write_failed), committed.error()));
  }
  return {};
}

}  // namespace store
