// Signed-container throughput for one payload size per process (so that the peak RSS is that of
// the size and the mode), in one of two modes:
//
//   container_bench memory SIZE_MIB [RUNS]   (default 3 runs)
//     the whole-buffer forms: write (key derivation, encryption, manifest checks), read the file
//     back, preview (header and manifest only), decryption, the digest of the plaintext and the
//     attestation and signature checks; peak RSS as a multiple of the payload.
//   container_bench files SIZE_MIB [RUNS]    (default 5 runs)
//     from and to files without holding the payload: the streaming writer into the atomic output
//     file (fsync included), into a new file and over the earlier one, verify_zemo and preview_zemo, next to the yardstick the machine sets,
//     OpenSSL's SHA-256 plus AES-256-GCM over as many bytes in one thread on one reused buffer;
//     the ratios to it and the peak RSS above the idle process.
//
// Prints medians and MB/s. The package goes to the temporary folder (warm page cache: the figures
// are of the work, not of the disk, except for the fsync the writer keeps). The root is the
// development key (RFC 8032 section 7.1 TEST 1), whose seed is public, so the bench signs its own
// attestation with the tests' fixtures; it runs only against development builds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "crypto/attestation.h"
#include "crypto/digests.h"
#include "package/preview.h"
#include "package/verify.h"
#include "platform/file_write.h"
#include "support/signed_fixture.h"
#include "zemo_v2/container.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPiece = std::size_t{1} << 20;

// `before` runs ahead of each timed run, outside the time.
template <class F, class B = void (*)()>
double median_seconds(int runs, F&& f, B&& before = [] {}) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    before();
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "container_bench: {}\n", what);
  std::exit(1);
}

double peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The payload's byte at offset `at`: the same pattern in both modes.
std::uint8_t pattern_byte(std::uint64_t at) { return static_cast<std::uint8_t>(at * 2654435761u >> 13); }

void fill(std::uint8_t* p, std::size_t n, std::uint64_t at) {
  for (std::size_t i = 0; i < n; ++i) p[i] = pattern_byte(at + i);
}

std::filesystem::path temp_package(std::string_view mode) {
  return std::filesystem::temp_directory_path() / fmt::format("container_bench_{}_{}.zemo", mode, getpid());
}

// --- memory: the whole-buffer forms ------------------------------------------------------------

void row(const char* step, double seconds, std::size_t bytes) {
  fmt::print("  {:<28} {:>9.3f} ms  {:>9.1f} MB/s\n", step, seconds * 1e3, bytes / seconds / 1e6);
}

// Gives the buffer's memory back (assigning {} would keep the capacity).
void release(crypto::Bytes& b) { crypto::Bytes().swap(b); }

void run_in_memory(std::size_t size, int runs) {
  // This machine's cost of touching fresh memory, which every new output buffer pays once.
  const double t_touch = median_seconds(runs, [&] {
    crypto::Bytes fresh(size);
    if (size && fresh[size / 2] != 0) fail("fresh memory not zero");
  });

  crypto::Bytes archive(size);
  fill(archive.data(), size, 0);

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

  const auto path = temp_package("memory");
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

  const double peak = peak_bytes();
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
}

// --- files: streaming from and to files --------------------------------------------------------

// The payload: one 1 MiB pattern repeated, copied out (a copy costs next to nothing beside the
// work measured).
const std::vector<std::uint8_t>& pattern() {
  static const std::vector<std::uint8_t> p = [] {
    std::vector<std::uint8_t> b(kPiece);
    fill(b.data(), b.size(), 0);
    return b;
  }();
  return p;
}

struct Generated {
  std::uint64_t size;
  std::uint64_t at = 0;
  std::expected<std::size_t, std::string> operator()(std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size() && at < size) {
      const std::size_t offset = static_cast<std::size_t>(at % kPiece);
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({into.size() - done, kPiece - offset, size - at}));
      std::copy_n(pattern().data() + offset, n, into.data() + done);
      done += n;
      at += n;
    }
    return done;
  }
};

void run_from_files(std::uint64_t size, int runs) {
  const double idle = peak_bytes() / (1 << 20);

  // The yardstick: one buffer of generated bytes, hashed and encrypted piece by piece as often
  // as the payload is long (the bytes are the same each time; the work is not).
  std::vector<std::uint8_t> buffer(kPiece), out(kPiece);
  fill(buffer.data(), kPiece, 0);
  const std::uint64_t pieces = (size + kPiece - 1) / kPiece;
  auto openssl_sha = [&] {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    for (std::uint64_t i = 0; i < pieces; ++i) EVP_DigestUpdate(md, buffer.data(), kPiece);
    unsigned char digest[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
  };
  auto openssl_gcm = [&] {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    const unsigned char key[32] = {1}, iv[12] = {2};
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, iv);
    int n = 0;
    for (std::uint64_t i = 0; i < pieces; ++i) EVP_EncryptUpdate(c, out.data(), &n, buffer.data(), static_cast<int>(kPiece));
    EVP_EncryptFinal_ex(c, out.data(), &n);
    EVP_CIPHER_CTX_free(c);
  };
  const double t_sha = median_seconds(runs, openssl_sha);
  const double t_gcm = median_seconds(runs, openssl_gcm);
  const double t_floor = t_sha + t_gcm;

  // The manifest needs the payload's digest, taken once outside the figures.
  crypto::Sha256Stream digest;
  {
    Generated g{size};
    while (auto n = *g(buffer)) digest.update({buffer.data(), n});
  }
  const support::TestCertificate cert;
  auto manifest = support::make_manifest({}, cert);
  manifest.file_hash = "sha256:" + crypto::hex_lower(digest.finish());
  const auto signature = support::sign_manifest(manifest, cert.seed);
  const auto path = temp_package("files");

  auto write = [&] {
    auto file = platform::AtomicFileWriter::create(path);
    if (!file) fail(file.error());
    auto r = zemo_v2::write_zemo_v2_streaming(size, Generated{size}, cert.app_name, cert.app_id, signature, manifest,
                                              [&](crypto::ByteView b) { return file->append(b); });
    if (!r) fail(r.error());
    if (auto c = file->commit(); !c) fail(c.error());
  };
  // Into a new file: the earlier run's output is removed outside the time, since what its removal
  // costs is the file system's (freeing and discarding its blocks) and grows with its size. The
  // same write over the earlier file shows that cost.
  const double t_write = median_seconds(runs, write, [&] { std::filesystem::remove(path); });
  const double t_replace = median_seconds(runs, write);
  const double t_verify = median_seconds(runs, [&] {
    auto r = package::verify_zemo(path.string(), std::nullopt, std::nullopt);
    if (!r) fail(r.error());
  });
  const double t_preview = median_seconds(std::max(runs, 21), [&] {
    auto r = package::preview_zemo(path.string());
    if (!r) fail(r.error());
  });
  std::filesystem::remove(path);

  const double mb = static_cast<double>(size) / 1e6;
  const double peak = peak_bytes() / (1 << 20);
  fmt::print("payload {} MiB, median of {} runs\n", size >> 20, runs);
  fmt::print("  {:<34} {:>9.1f} ms {:>8.0f} MB/s\n", "openssl sha256 (1 thread)", t_sha * 1e3, mb / t_sha);
  fmt::print("  {:<34} {:>9.1f} ms {:>8.0f} MB/s\n", "openssl aes-256-gcm (1 thread)", t_gcm * 1e3, mb / t_gcm);
  fmt::print("  {:<34} {:>9.1f} ms {:>8.0f} MB/s\n", "yardstick: sha256 + aes-256-gcm", t_floor * 1e3, mb / t_floor);
  fmt::print("  {:<34} {:>9.1f} ms {:>8.0f} MB/s  {:.2f} x yardstick\n", "write to a new file (with fsync)",
             t_write * 1e3, mb / t_write, t_write / t_floor);
  fmt::print("  {:<34} {:>9.1f} ms {:>8.0f} MB/s  {:.2f} x yardstick\n", "write over the earlier file",
             t_replace * 1e3, mb / t_replace, t_replace / t_floor);
  fmt::print("  {:<34} {:>9.1f} ms {:>8.0f} MB/s  {:.2f} x yardstick\n", "verify_zemo", t_verify * 1e3, mb / t_verify,
             t_verify / t_floor);
  fmt::print("  {:<34} {:>9.3f} ms\n", "preview_zemo", t_preview * 1e3);
  fmt::print("  peak RSS {:.1f} MiB ({:.1f} MiB above the idle process)\n", peak, peak - idle);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode != "memory" && mode != "files")) fail("usage: container_bench memory|files SIZE_MIB [RUNS]");
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  if (mode == "memory") {
    run_in_memory(static_cast<std::size_t>(size), argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
  } else {
    run_from_files(size, argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
  }
  return 0;
}
