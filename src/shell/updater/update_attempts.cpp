/*
 * Keeps a small JSON list of which running version tried which offered version and how that ended,
 * and hands out the lock file that lies beside it. Reading is lenient: a list that cannot be read
 * or parsed counts as empty, and malformed entries are dropped. Recording and forgetting share one
 * pass that reads the list, leaves out the pair, perhaps appends it again and replaces the file,
 * and that pass reports the step that failed. It takes no lock itself, so keeping two writers
 * apart is left to the callers.
 */
#include "shell/updater/update_attempts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/private_temp_dir.h"
#include "platform/user_folders.h"
#include "text/path_text.h"

namespace shell {
namespace {

constexpr std::string_view kFileName = "update-attempts.json";
constexpr std::string_view kLockName = "update-round.lock";
constexpr std::size_t kKeptAttempts = 32;
// The record holds a few short entries; anything larger is not one of ours.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

// The record's entries, oldest first: {"running", "offered", "outcome"}, all texts.
nlohmann::json read_entries(const std::filesystem::path& file) {
  auto bytes = platform::read_regular_file(file, kMaxRecordBytes);
  if (!bytes) return nlohmann::json::array();
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw, which
  // the next line turns into an empty list.
  auto entries = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (entries.is_discarded() || !entries.is_array()) return nlohmann::json::array();
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& entry : entries) {
    // A missing member reads as null here and so fails the string test. The object test must come
    // first, because value() throws on anything else.
    if (entry.is_object() && entry.value("running", nlohmann::json()).is_string() &&
        entry.value("offered", nlohmann::json()).is_string() && entry.value("outcome", nlohmann::json()).is_string()) {
      kept.push_back(entry);
    }
  }
  return kept;
}

// Indexing a const object needs the key to exist, so entries must have passed the filter in
// read_entries.
bool same_pair(const nlohmann::json& entry, const std::string& running, const std::string& offered) {
  return entry["running"] == running && entry["offered"] == offered;
}

}  // namespace

std::filesystem::path update_attempts_file(std::string_view identifier) {
  const auto data = platform::user_data_dir();
  // The empty path stands for "no data folder": the lookup then finds nothing, while a write fails
  // with a message.
  if (data.empty()) return {};
  return data / std::filesystem::path(std::string(identifier)) / std::filesystem::path(std::string(kFileName));
}

std::optional<std::string> recorded_update_attempt(const std::filesystem::path& file, const SemVer& running,
                                                   const SemVer& offered) {
  if (file.empty()) return std::nullopt;
  const std::string running_text = to_string(running);
  const std::string offered_text = to_string(offered);
  for (const auto& entry : read_entries(file)) {
    if (same_pair(entry, running_text, offered_text)) return entry["outcome"].get<std::string>();
  }
  return std::nullopt;
}

namespace {

// The record without the pair's entry, then with `outcome` for it when one is given.
std::expected<void, std::string> rewrite_record(const std::filesystem::path& file, const SemVer& running,
                                                const SemVer& offered, std::optional<std::string_view> outcome) {
  const auto failed = [](std::string_view cause) {
    return std::unexpected(fmt::format("cannot record the update attempt: {}", cause));
  };
  if (file.empty()) return failed("the user has no data folder");
  const auto folder = file.parent_path();
  if (auto made = platform::make_private_dir(folder.parent_path(), folder.filename().string()); !made) {
    return failed(made.error());
  }
  const std::string running_text = to_string(running);
  const std::string offered_text = to_string(offered);
  nlohmann::json entries = nlohmann::json::array();
  for (auto& entry : read_entries(file)) {
    // Every entry of the pair is left out, so a rewritten file holds at most one, and the others
    // keep their order.
    if (!same_pair(entry, running_text, offered_text)) entries.push_back(std::move(entry));
  }
  if (outcome) {
    // Each inner list is a key and a value, so the library builds an object. Appending puts a pair
    // that is recorded again at the newest end.
    entries.push_back({{"running", running_text}, {"offered", offered_text}, {"outcome", std::string(*outcome)}});
  }
  // Drops from the front, where the oldest entries are: with 33 entries, the first goes and 32
  // stay.
  if (entries.size() > kKeptAttempts) entries.erase(entries.begin(), entries.end() - kKeptAttempts);
  const std::string text = entries.dump(2) + "\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = platform::write_file_atomically(file, bytes); !written) return failed(written.error());
  return {};
}

}  // namespace

std::expected<void, std::string> record_update_attempt(const std::filesystem::path& file, const SemVer& running,
                                                       const SemVer& offered, std::string_view outcome) {
  return rewrite_record(file, running, offered, outcome);
}

std::expected<void, std::string> forget_update_attempt(const std::filesystem::path& file, const SemVer& running,
                                                       const SemVer& offered) {
  // Without an outcome the pair is only left out; the file is still written, even if the pair was
  // not in it.
  return rewrite_record(file, running, offered, std::nullopt);
}

std::expected<std::optional<platform::FileLock>, std::string> take_update_round_lock(std::string_view identifier) {
  const auto data = platform::user_data_dir();
  if (data.empty()) return std::unexpected(std::string("cannot take the update lock: the user has no data folder"));
  const auto file = data / std::filesystem::path(std::string(identifier)) / std::filesystem::path(std::string(kLockName));
  const auto failed = [&file](std::string_view cause) {
    return std::unexpected(fmt::format("cannot take the update lock {}: {}", text::path_text(file), cause));
  };
  // The folder must exist before the lock file can be created in it.
  if (auto made = platform::make_private_dir(data, std::string(identifier)); !made) return failed(made.error());
  auto lock = platform::try_lock_file(file);
  if (!lock) return failed(lock.error());
  // An empty optional passes through as a success, so callers can tell "another round is running"
  // from a real failure.
  return std::move(*lock);
}

}  // namespace shell
