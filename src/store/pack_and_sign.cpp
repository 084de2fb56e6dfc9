/*
 * Packs a source folder and writes it as a signed container in one command. Local work comes
 * first: the files are collected, an archive is planned and its bytes are digested. Then the store
 * is asked for the certificate and a signature over that digest, and a second pass over the same
 * plan feeds the container. Any failing stage returns its text at once, so the output is not
 * written before a signature has been obtained.
 */
#include "store/pack_and_sign.h"

#include <functional>

#include <fmt/format.h>

#include "package/archive_stream.h"
#include "package/pack_web.h"
#include "store/certificate_selection.h"
#include "store/endpoints.h"
#include "store/signing_run.h"
#include "text/path_text.h"

namespace store {

namespace {

using Clock = std::chrono::steady_clock;

// This command words its per-file and finishing failures differently from folder packing.
constexpr package::ArchiveTexts kArchiveTexts{
    .open_failed = "failed to open {}: {}",
    .read_failed = "failed to read {}: {}",
    .add_failed = "asar write failed: {}",
    .finish_failed = "asar finalize failed: {}",
};

}  // namespace

// `timings` may be null. It is filled just before the result is built, so a failed run leaves the
// caller's struct as it was.
std::expected<PackAndSignResult, std::string> pack_and_sign_zemo(const std::filesystem::path& source_dir,
                                                                 const std::filesystem::path& output_file,
                                                                 const std::string& access_token,
                                                                 const std::string& certificate_id,
                                                                 const std::optional<package::PackAndSignOptions>& options,
                                                                 PackAndSignTimings* timings) {
  const auto started = Clock::now();
  PackAndSignTimings spent;
  const package::PackAndSignOptions opts = options.value_or(package::PackAndSignOptions{});

  if (auto source = package::check_source_dir(source_dir); !source) return std::unexpected(source.error());
  // The extension is forced before the path is made canonical, so that `canonical_output` names
  // the file that is really written.
  const std::filesystem::path output = package::force_zemo_extension(output_file);
  const std::filesystem::path canonical_source = package::canonicalize_or_keep(source_dir);
  const std::filesystem::path canonical_output = package::canonicalize_or_keep(output);
  // A bad unpack pattern is refused here, before the folder is walked.
  auto matcher = package::build_unpack_matcher(opts.pack.unpack_patterns);
  if (!matcher) return std::unexpected(matcher.error());

  auto step = Clock::now();
  auto files = package::collect_pack_files(source_dir, canonical_source, canonical_output, opts.pack);
  if (!files) return std::unexpected(files.error());
  // The archive is never held: planned from one read of the files, its bytes are produced by
  // reading them again, once for the digest the store signs and once into the container.
  auto archive = package::plan_archive(*files, source_dir, canonical_source, *matcher, kArchiveTexts);
  if (!archive) return std::unexpected(archive.error());
  // The later passes work from `archive` alone, so the list is emptied before they start.
  files->clear();
  spent.walk_and_archive = Clock::now() - step;

  step = Clock::now();
  package::run_between_passes_hook();
  package::ArchiveBytes bytes(*archive, kArchiveTexts);
  // std::ref passes this very object instead of a copy, so it has to stay alive until the call
  // returns.
  auto payload = digest_payload(std::ref(bytes));
  if (!payload) return std::unexpected(payload.error());
  // A reference into `payload`, which must therefore outlive the sign_digest call below.
  const std::string& digest = payload->digest;
  spent.digest = Clock::now() - step;

  step = Clock::now();
  // Contact with the store starts here, so an unreadable folder or file fails without a request.
  // One client serves both the certificate list and the signing call.
  StoreClient client = store_client_new(api_base_url());
  auto certificate = resolve_signing_certificate(client, access_token, certificate_id);
  if (!certificate) return std::unexpected(certificate.error());
  auto signed_reply = sign_digest(client, access_token, *certificate, digest, opts.version, opts.build_id);
  if (!signed_reply) return std::unexpected(signed_reply.error());
  spent.store_round_trip = Clock::now() - step;

  // A fresh ArchiveBytes is made because the first was spent on the digest. The signature covers
  // what that pass produced, so this one must yield the same bytes in the same order.
  step = Clock::now();
  package::run_between_passes_hook();
  package::ArchiveBytes again(*archive, kArchiveTexts);
  if (auto written = write_signed_container(output, archive->length(), std::ref(again), *certificate, *signed_reply,
                                            "写入文件失败: {}");
      !written) {
    return std::unexpected(written.error());
  }
  spent.container = Clock::now() - step;
  if (timings != nullptr) *timings = spent;

  PackAndSignResult result;
  result.output_file = text::path_text(output);
  // Moving out of the reply is possible now that write_signed_container, its last reader, is done.
  result.signed_at = std::move(signed_reply->signed_at);
  result.signature_record_id = std::move(signed_reply->record_id);
  result.packed_count = archive->packed_count;
  result.unpacked_count = archive->unpacked_count;
  result.total_bytes = archive->total_bytes;
  // Counts from entry, so it also covers the checks ahead of the first timed step and can exceed
  // the sum of the four spans. The cast drops fractions: 12.9 ms is reported as 12.
  result.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  return result;
}

}  // namespace store
