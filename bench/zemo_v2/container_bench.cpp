// Signed-container throughput: write (key derivation, encryption, manifest checks), read the
// file back as preview does (header and manifest only), verify the whole chain (attestation,
// package signature, decryption, archive digest), for one payload size per run.
//
//   container_bench SIZE_MIB [RUNS]
//
// Prints the median time and MB/s of each step and the peak RSS as a multiple of the payload.
// The root is the development key (RFC 8032 section 7.1 TEST 1), whose seed is public, so the
// bench signs its own attestation with the tests' fixtures; it runs only against development
// builds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/attestation.h"
#include "crypto/digests.h"
#include "support/signed_fixture.h"
#include "zemo_v2/container.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_seconds(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void row(const char* step, double seconds, std::size_t bytes) {
  fmt::print("  {:<28} {:>9.3f} ms  {:>9.1f} MB/s\n", step, seconds * 1e3, bytes / seconds / 1e6);
}

// Gives the buffer's memory back (assigning {} would keep the capacity).
void release(crypto::Bytes& b) { crypto::Bytes().swap(b); }

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "container_bench: {}\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: container_bench SIZE_MIB [RUNS]");
  const std::size_t size = static_cast<std::size_t>(std::atol(argv[1])) << 20;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  // This machine's cost of touching fresh memory, which every new output buffer pays once.
  const double t_touch = median_seconds(runs, [&] {
    crypto::Bytes fresh(size);
    if (size && fresh[size / 2] != 0) fail("fresh memory not zero");
  });

  crypto::Bytes archive(size);
  for (std::size_t i = 0; i < size; ++i) archive[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);

  support::TestCertificate cert;
  cert.seed = {0x42};
  cert.certificate_id = "bench-cert";
  cert.app_id = "com.example.bench";
  cert.app_name = "Bench";
  cert.main_exe = "Bench.exe";
  zemo_v2::SignatureInfo m = support::make_manifest(archive, cert);

  std::string hash;
  const double t_hash_in = median_seconds(runs, [&] { hash = "sha256:" + crypto::sha256_hex(archive); });
  if (hash != m.file_hash) fail("digest of the archive differs from the manifest's");
  const auto signature = support::sign_manifest(m, cert.seed);

  crypto::Bytes container;
  const double t_write = median_seconds(runs, [&] {
    release(container);  // the previous run's output is not part of this run's memory
    auto r = zemo_v2::write_zemo_v2(archive, m.app_name, m.app_id, signature, m);
    if (!r) fail(r.error());
    container = std::move(*r);
  });

  const auto path = std::filesystem::temp_directory_path() / fmt::format("container_bench_{}.zemo", getpid());
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
    if (!out) fail("cannot write the container file");
  }
  const auto container_digest = crypto::sha256(container);
  // From here on only what verification holds: the file and the archive it decrypts.
  release(container);
  release(archive);
  crypto::Bytes file;
  const double t_read = median_seconds(runs, [&] {
    release(file);
    std::ifstream in(path, std::ios::binary);
    file.resize(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  });
  std::filesystem::remove(path);
  if (crypto::sha256(file) != container_digest) fail("file read back differs");

  const double t_manifest = median_seconds(runs, [&] {
    if (auto r = zemo_v2::read_signature_manifest(file); !r) fail(r.error());
  });

  crypto::Bytes plain;
  const double t_decrypt = median_seconds(runs, [&] {
    release(plain);
    auto r = zemo_v2::decrypt_zemo_v2_payload(file);
    if (!r) fail(r.error());
    plain = std::move(*r);
  });
  std::string digest;
  const double t_digest = median_seconds(runs, [&] { digest = "sha256:" + crypto::sha256_hex(plain); });
  if (digest != hash) fail("digest of the decrypted payload differs");

  const double t_checks = median_seconds(runs, [&] {
    auto manifest = zemo_v2::read_signature_manifest(file).value();
    auto key = crypto::verify_certificate_attestation(manifest.certificate_attestation);
    if (!key) fail(key.error());
    auto message = zemo_v2::build_signature_message(manifest.certificate_id, manifest.app_id, manifest.app_name,
                                                    manifest.main_exe, manifest.file_hash,
                                                    manifest.certificate_attestation);
    auto header = zemo_v2::parse_zemo_v2_header(file).value();
    if (!message || !crypto::verify_ed25519(*key, *message, header.signature)) fail("signature does not verify");
  });

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;

  fmt::print("payload {} MiB, median of {} runs\n", size >> 20, runs);
  row("first touch of fresh memory", t_touch, size);
  row("sha256 (archive)", t_hash_in, size);
  row("write_zemo_v2", t_write, size);
  row("read file", t_read, file.size());
  row("preview: header + manifest", t_manifest, file.size());
  row("decrypt", t_decrypt, size);
  row("sha256 (decrypted)", t_digest, size);
  fmt::print("  {:<28} {:>9.3f} ms\n", "attestation + signature", t_checks * 1e3);
  row("verify total", t_manifest + t_checks + t_decrypt + t_digest, size);
  fmt::print("  peak RSS {:.1f} MiB = {:.2f} x payload\n", peak / (1 << 20), size ? peak / static_cast<double>(size) : 0.0);
  return 0;
}
