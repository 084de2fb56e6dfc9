// Self-update: the endpoint template, the manifest, minisign signatures made here by Debian's
// `minisign`, the check and download against the store stand-in, and the command's course up to
// the started (stand-in) installer.
#include "shell/updater/updater.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "crypto/base64.h"
#include "crypto/bytes.h"
#include "platform/program_path.h"
#include "shell/commands/command.h"
#include "shell/commands/fake_host_test.h"
#include "shell/updater/minisign.h"
#include "shell/updater/update_archive.h"
#include "shell/updater/update_attempts.h"
#include "support/shell_command.h"
#include "support/standin_fixture.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const shell::UpdatePlatform kLinux{"linux", "x86_64", "deb"};

shell::SemVer version(const char* text) { return *shell::parse_semver(text); }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_of_file(const fs::path& path) { return crypto::encode_base64(crypto::as_bytes(slurp(path))); }

// A real package whose control data says `version`, built by dpkg-deb in `tree` (`compression`
// as dpkg-deb's -Z takes it; its default when empty).
std::string deb_package(const support::TempTree& tree, const std::string& version, const std::string& compression = "") {
  const std::string name = "deb-" + version + "-" + compression;
  tree.write(name + "/root/DEBIAN/control", "Package: brisolet\nVersion: " + version +
                                                "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n"
                                                "Description: update test\n");
  tree.write(name + "/root/usr/share/doc/brisolet/test", version);
  const fs::path out = tree / (name + "/package.deb");
  int status = 0;
  support::run_shell("dpkg-deb --root-owner-group " + (compression.empty() ? "" : "-Z" + compression + " ") + "--build " +
                         support::shell_quote((tree / (name + "/root")).string()) + " " + support::shell_quote(out.string()) +
                         " >/dev/null 2>&1",
                     &status);
  EXPECT_EQ(status, 0) << "dpkg-deb --build " << version;
  return slurp(out);
}

TEST(Updater, EndpointTemplate) {
  EXPECT_EQ(shell::fill_endpoint("https://h/api/app/update/{{target}}/{{arch}}/{{current_version}}", version("2.4.0"), kLinux),
            "https://h/api/app/update/linux/x86_64/2.4.0");
  EXPECT_EQ(shell::fill_endpoint("https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?k=%7B%7Bbundle_type%7D%7D",
                                 version("1.0.0-rc.1"), kLinux),
            "https://h/linux/x86_64/1.0.0-rc.1?k=deb");
  EXPECT_EQ(shell::check_updater_settings({}).error(), "Updater does not have any endpoints set.");
  EXPECT_EQ(shell::check_updater_settings({{"http://h/x"}, ""}).error(),
            "The updater endpoint must use the `https` scheme: http://h/x");
  EXPECT_TRUE(shell::check_updater_settings({{"https://h/x"}, ""}));
}

TEST(Updater, ManifestTable) {
  const json entry = {{"url", "https://h/f.deb"}, {"signature", "c2ln"}};
  struct Row {
    json manifest;
    std::string expected;  // "update URL", "none" or the failure
  };
  const Row rows[] = {
      {{{"version", "2.4.1"}, {"platforms", {{"linux-x86_64", entry}}}}, "update https://h/f.deb"},
      {{{"version", "2.4.1"}, {"platforms", {{"linux-x86_64-deb", entry}}}}, "update https://h/f.deb"},
      {{{"version", "2.4.1"},
        {"platforms", {{"linux-x86_64", {{"url", "https://h/two"}, {"signature", "s"}}}, {"linux-x86_64-deb", entry}}}},
       "update https://h/f.deb"},
      {{{"version", "2.4.0"}, {"platforms", {{"linux-x86_64", entry}}}}, "none"},
      {{{"version", "2.3.9"}, {"platforms", {{"linux-x86_64", entry}}}}, "none"},
      // Build metadata has no precedence: a build of the running version is no update.
      {{{"version", "2.4.0+build.1"}, {"platforms", {{"linux-x86_64", entry}}}}, "none"},
      {{{"version", "2.4.0+1"}, {"platforms", {{"linux-x86_64", entry}}}}, "none"},
      {{{"version", "2.4.1+1"}, {"platforms", {{"linux-x86_64", entry}}}}, "update https://h/f.deb"},
      {{{"version", "2.4.1-rc.1"}, {"platforms", {{"linux-x86_64", entry}}}}, "update https://h/f.deb"},
      {{{"version", "2.4.0-rc.1"}, {"platforms", {{"linux-x86_64", entry}}}}, "none"},
      {{{"version", "9.0.0"}, {"platforms", {{"windows-x86_64", entry}}}},
       "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response `platforms` object"},
      {{{"version", "1.0.0"}, {"platforms", json::object()}},
       "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response `platforms` object"},
      {{{"version", "2.5.0"}, {"url", "https://h/top"}, {"signature", "s"}}, "update https://h/top"},
      {{{"version", "2.5.0"}, {"signature", "s"}}, "the `url` field was not set on the updater response"},
      {{{"version", "2.5.0"}, {"url", "https://h/top"}}, "the `signature` field was not set on the updater response"},
      {{{"version", "2.5.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://h"}}}}}},
       "the `signature` field was not set on the updater response"},
      {{{"platforms", {{"linux-x86_64", entry}}}}, "the `version` field was not set on the updater response"},
      {{{"version", "two"}, {"platforms", {{"linux-x86_64", entry}}}},
       "invalid semantic version \"two\": expected major.minor.patch"},
      {json::array(), "the updater response is not a JSON object"},
  };
  for (const Row& row : rows) {
    auto read = shell::read_manifest(row.manifest.dump(), version("2.4.0"), kLinux);
    const std::string got = !read ? read.error() : (*read ? "update " + (*read)->url : "none");
    EXPECT_EQ(got, row.expected) << row.manifest.dump();
  }
  EXPECT_EQ(shell::read_manifest("{not json", version("2.4.0"), kLinux).error(), "the updater response is not a JSON object");
}

TEST(Updater, WindowsForm) {
  const std::uint8_t mz[] = {'M', 'Z', 0x90, 0};
  const std::uint8_t zip[] = {'P', 'K', 3, 4, 0};
  const std::uint8_t deb[] = {'!', '<', 'a', 'r', 'c', 'h', '>'};
  EXPECT_EQ(shell::windows_update_kind(mz).value(), shell::WindowsUpdateKind::nsis_executable);
  EXPECT_EQ(shell::windows_update_kind(zip).value(), shell::WindowsUpdateKind::zip_archive);
  EXPECT_EQ(shell::windows_update_kind(deb).error(), "invalid updater binary format");
  EXPECT_EQ(shell::windows_update_kind({}).error(), "invalid updater binary format");
  const std::string launch[] = {"C:\\Brisolet\\brisolet.exe", "--verbose", "\"brisolet://login?code=secret&state=s\"",
                                "brisolet://other", "BRISOLET://kept"};
  EXPECT_EQ(shell::windows_installer_arguments(launch),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--verbose", "BRISOLET://kept"}));
  EXPECT_EQ(shell::windows_installer_arguments({}), (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
}

// Key pairs and signatures made by the real tool, in a folder of this test.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = tree_.write("update.deb", "package bytes \x01\x02 for the update");
    make_key("a");
    make_key("b");
  }
  void make_key(const std::string& name) {
    int status = 0;
    support::run_shell("minisign -G -W -p " + support::shell_quote((tree_ / (name + ".pub")).string()) + " -s " +
                           support::shell_quote((tree_ / (name + ".key")).string()) + " >/dev/null 2>&1",
                       &status);
    ASSERT_EQ(status, 0) << "minisign -G";
  }
  // Base64 of the whole signature file of `file_` made with key `name`.
  std::string sign(const std::string& name, bool legacy) {
    const fs::path signature = tree_ / (name + (legacy ? ".legacy" : ".prehashed") + ".minisig");
    int status = 0;
    support::run_shell(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
                           support::shell_quote((tree_ / (name + ".key")).string()) + " -m " +
                           support::shell_quote(file_.string()) + " -x " + support::shell_quote(signature.string()) +
                           " -t 'brisolet test' >/dev/null 2>&1",
                       &status);
    EXPECT_EQ(status, 0) << "minisign -S";
    return base64_of_file(signature);
  }
  std::string key(const std::string& name) { return base64_of_file(tree_ / (name + ".pub")); }
  std::span<const std::uint8_t> data() {
    bytes_ = slurp(file_);
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }

  support::TempTree tree_;
  fs::path file_;
  std::string bytes_;
};

TEST_F(Minisign, Vectors) {
  // A key file of the shape the program carries: the comment line, then the key line of 42
  // bytes ("Ed", key id, key). The tool writes the key id in the comment without its leading
  // zeros, so the file's length varies from key to key.
  {
    const std::string text(crypto::as_text(*crypto::decode_base64(key("a"))));
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
    const auto start = text.find('\n') + 1;
    const auto line = crypto::decode_base64(text.substr(start, text.find('\n', start) - start));
    ASSERT_TRUE(line.has_value()) << text;
    EXPECT_EQ(line->size(), 42u);
  }
  const std::string prehashed = sign("a", false);
  const std::string legacy = sign("a", true);
  // The tool's own check agrees with the files.
  int status = 0;
  support::run_shell("minisign -Vm " + support::shell_quote(file_.string()) + " -p " +
                         support::shell_quote((tree_ / "a.pub").string()) + " -x " +
                         support::shell_quote((tree_ / "a.prehashed.minisig").string()) + " -q",
                     &status);
  ASSERT_EQ(status, 0);

  EXPECT_TRUE(shell::verify_minisign(key("a"), prehashed, data()));
  EXPECT_TRUE(shell::verify_minisign(key("a"), legacy, data()));

  // Prehashed ("ED") and legacy ("Ed") signature lines.
  const auto line_of = [](const std::string& b64) {
    const std::string text(crypto::as_text(*crypto::decode_base64(b64)));
    const auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  EXPECT_EQ(crypto::decode_base64(line_of(prehashed))->at(1), 'D');
  EXPECT_EQ(crypto::decode_base64(line_of(legacy))->at(1), 'd');

  std::string tampered_file = bytes_;
  tampered_file.back() ^= 1;
  const std::span<const std::uint8_t> tampered(reinterpret_cast<const std::uint8_t*>(tampered_file.data()), tampered_file.size());
  EXPECT_EQ(shell::verify_minisign(key("a"), prehashed, tampered).error(), "the update's signature does not match the file");
  EXPECT_EQ(shell::verify_minisign(key("a"), legacy, tampered).error(), "the update's signature does not match the file");

  std::string text(crypto::as_text(*crypto::decode_base64(prehashed)));
  text.replace(text.find("\ntrusted comment: ") + 18, 0, "X");
  const auto comment = shell::verify_minisign(key("a"), crypto::encode_base64(crypto::as_bytes(text)), data());
  ASSERT_FALSE(comment) << text;
  EXPECT_EQ(comment.error(), "the update signature's trusted comment does not match its global signature");

  EXPECT_EQ(shell::verify_minisign(key("b"), prehashed, data()).error(),
            "the update was signed with another key (key ids differ)");

  // The key line alone (what `minisign -G` prints) is not the whole key file.
  const std::string pub = slurp(tree_ / "a.pub");
  const std::string one_line = pub.substr(pub.find('\n') + 1, 56);
  EXPECT_EQ(shell::verify_minisign(one_line, prehashed, data()).error(),
            "the update public key is not a minisign public-key file");
  EXPECT_FALSE(shell::verify_minisign(key("a"), "not base64!", data()));
  EXPECT_FALSE(shell::verify_minisign(key("a"), crypto::encode_base64(crypto::as_bytes("untrusted comment: x\n")), data()));
}

class UpdateCheck : public support::StoreStandinTest {
 protected:
  shell::UpdaterSettings settings() const {
    return {{https() + "/api/app/update/{{target}}/{{arch}}/{{current_version}}"}, ""};
  }
  static void offer(const json& body) {
    auto reply = standin_->control("POST", "/_control/update", body.dump());
    ASSERT_TRUE(reply) << reply.error();
  }
  std::string check() const {
    auto result = shell::check_update(settings(), version("2.4.0"), kLinux);
    if (!result) return result.error();
    return *result ? "update " + shell::to_string((*result)->version) : "none";
  }
};

TEST_F(UpdateCheck, AgainstTheStandin) {
  EXPECT_EQ(check(), "none");  // 204
  const json entries = log("/api/app/update/linux/x86_64/2.4.0");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0]["headers"]["accept"].get<std::string>().find("application/json"), std::string::npos);

  steer(R"({"path":"/api/app/update/linux/x86_64/2.4.0","status":500,"body":"oops"})");
  EXPECT_EQ(check(), "Could not fetch a valid release JSON from the remote");

  offer({{"version", "2.4.1"}, {"key", "linux-x86_64-deb"}});
  EXPECT_EQ(check(), "update 2.4.1");
  offer({{"version", "2.4.1"}, {"key", "linux-x86_64"}});
  EXPECT_EQ(check(), "update 2.4.1");
  offer({{"version", "2.4.0"}});
  EXPECT_EQ(check(), "none");
  offer({{"version", "2.3.0"}, {"key", "windows-x86_64-nsis"}});
  EXPECT_EQ(check(), "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response `platforms` object");
  steer(R"({"path":"/api/app/update/linux/x86_64/2.4.0","status":200,"body":"{\"version\":"})");
  EXPECT_EQ(check(), "the updater response is not a JSON object");
  // A manifest that breaks off is an unanswered request, named by the transport.
  steer(R"({"path":"/api/app/update/linux/x86_64/2.4.0","status":200,"body":"{\"version\":\"2.4.1\"}","truncate":5})");
  EXPECT_EQ(check(), "Transferred a partial file (transfer closed with 14 bytes remaining to read)");

  // Transport error: nothing listens there.
  auto refused = shell::check_update({{"https://127.0.0.1:9/api/app/update/{{target}}"}, ""}, version("2.4.0"), kLinux);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos) << refused.error();
}

TEST_F(UpdateCheck, DownloadAndVerify) {
  offer({{"version", "2.5.0"}, {"size", 70000}});
  auto offered = shell::check_update(settings(), version("2.4.0"), kLinux);
  ASSERT_TRUE(offered && *offered);
  auto bytes = shell::download_update(**offered);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 70000u);
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  const std::string key = base64_of_file(fs::path(BRISOLET_SOURCE_ROOT) / "tests/standins/update-key/minisign.pub");
  EXPECT_TRUE(shell::verify_minisign(key, (*offered)->signature, data));

  steer(R"({"path":"/api/app/update-file","status":404,"body":"gone"})");
  EXPECT_EQ(shell::download_update(**offered).error(), "Download request failed with status: 404");
  shell::OfferedUpdate plain = **offered;
  plain.url = http() + "/api/app/update-file";
  EXPECT_FALSE(shell::download_update(plain));  // https only
}

// Redirects are followed to https addresses only, at most five of them; a stall gives up.
TEST_F(UpdateCheck, DownloadRedirectsAndStalls) {
  offer({{"version", "2.5.0"}, {"size", 3000}});
  auto offered = shell::check_update(settings(), version("2.4.0"), kLinux);
  ASSERT_TRUE(offered && *offered);
  const std::string file = https() + "/api/app/update-file";
  // `hops` redirects in a row, each to the next address, the last to `last`.
  const auto redirects = [&](int hops, const std::string& last) {
    json list = json::array();
    for (int i = 1; i <= hops; ++i) {
      list.push_back({{"path", "/api/app/update-file"}, {"redirect", i == hops ? last : file + "?hop=" + std::to_string(i)}});
    }
    steer(list.dump());
  };
  redirects(5, file + "?hop=last");
  auto five = shell::download_update(**offered);
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->size(), 3000u);
  EXPECT_EQ(log("/api/app/update-file").size(), 6u);

  ASSERT_TRUE(standin_->reset());
  offer({{"version", "2.5.0"}, {"size", 3000}});
  redirects(6, file + "?hop=last");
  auto six = shell::download_update(**offered);
  ASSERT_FALSE(six);
  EXPECT_NE(six.error().find("redirects"), std::string::npos) << six.error();

  redirects(1, http() + "/api/app/update-file");
  auto plain = shell::download_update(**offered);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(log("/api/app/update-file").size() >= 1);

  // 1,000 bytes, then nothing: under the pace (here 1 KiB/s over 2 s) the download fails.
  steer(R"({"path":"/api/app/update-file","stallAfterHeaders":true,"stallAfterBytes":1000})");
  auto stalled = shell::download_update(**offered, shell::DownloadPace{1024, std::chrono::seconds(2)});
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().find("Operation too slow"), std::string::npos) << stalled.error();
}

TEST(Updater, RestartCommand) {
  const std::string launch[] = {"brisolet", "--verbose", "brisolet://login?code=secret&state=s", "x"};
  EXPECT_EQ(shell::restart_command("/usr/lib/brisolet/brisolet", launch),
            (std::vector<std::string>{"/usr/lib/brisolet/brisolet", "--verbose", "x"}));
  // The image was replaced under the running program (by this update or an earlier one).
  EXPECT_EQ(shell::restart_command("/usr/lib/brisolet/brisolet (deleted)", std::span(launch, 1)),
            (std::vector<std::string>{"/usr/lib/brisolet/brisolet"}));
}

TEST(Updater, PlatformIsTheBuildsProcessor) {
  int status = 0;
  std::string machine = support::run_shell("uname -m", &status);
  ASSERT_EQ(status, 0);
  while (!machine.empty() && machine.back() == '\n') machine.pop_back();
  EXPECT_EQ(shell::this_platform().arch, machine);
  EXPECT_EQ(shell::platform_keys(shell::this_platform()).back(), "linux-" + machine);
}

const fs::path kStandinInstaller = fs::path(BRISOLET_SOURCE_ROOT) / "tests/standins/update-installer.sh";

// The installer runs as a child that is waited for; its package's folder goes in every case.
TEST(Updater, InstallerIsWaitedForAndLeavesNothing) {
  support::TempTree tree;
  const fs::path tmp = tree.mkdir("tmp");
  const fs::path log_file = tree / "installer.log";
  struct Row {
    std::vector<std::string> installer;
    const char* end;       // BRISOLET_UPDATE_INSTALLER_END
    std::string expected;  // "" for success
  };
  const Row rows[] = {
      {{kStandinInstaller.string(), "--flag"}, "0", ""},
      {{kStandinInstaller.string()}, "1", "the update installer ended with exit code 1"},
      {{kStandinInstaller.string()}, "signal", "the update installer was ended by signal 15"},
      {{(tree / "no-such-installer").string()}, "0", "the update installer could not be started: No such file or directory"},
      {{}, "0", "no update installer is configured"},
  };
  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string restore = saved_tmp != nullptr ? saved_tmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("BRISOLET_UPDATE_INSTALLER_LOG", log_file.c_str(), 1);
  const std::string package = deb_package(tree, "2.4.1");
  for (const Row& row : rows) {
    fs::remove(log_file);
    ::setenv("BRISOLET_UPDATE_INSTALLER_END", row.end, 1);
    auto installed = shell::install_deb_update(crypto::as_bytes(package), version("2.4.1"), version("2.4.0"), row.installer);
    EXPECT_EQ(installed ? "" : installed.error(), row.expected) << row.end;
    EXPECT_TRUE(support::names_in(tmp).empty()) << row.expected;
    if (row.installer.size() == 2) {
      // The installer had the package, in a private folder it reached through this process's
      // descriptor, after its own words.
      const std::string logged = slurp(log_file);
      EXPECT_TRUE(logged.starts_with("--flag\n/proc/" + std::to_string(::getpid()) + "/fd/")) << logged;
      EXPECT_TRUE(logged.ends_with("/brisolet-update.deb\n")) << logged;
      EXPECT_EQ(slurp(tree / "installer.log.deb"), package);
      EXPECT_EQ(slurp(tree / "installer.log.mode"), "700\n");
    }
  }
  ::unsetenv("BRISOLET_UPDATE_INSTALLER_END");
  ::unsetenv("BRISOLET_UPDATE_INSTALLER_LOG");
  if (saved_tmp != nullptr) ::setenv("TMPDIR", restore.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// A temporary folder that another user could change holds no update: the round fails naming it
// and TMPDIR, and neither dpkg-deb nor the installer sees a package.
TEST(Updater, TheUpdateFolderIsMadeOnlyUnderASafeTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  support::TempTree tree;
  const fs::path log_file = tree / "installer.log";
  struct Row {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* why;  // nullptr: installed
  };
  const Row rows[] = {
      {"sticky", 0, 01777, nullptr},
      {"open", 0, 0777, "may be written by other users and is not sticky"},
      {"foreign", 4242, 0777, "belongs to another user (uid 4242)"},
  };
  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string restore = saved_tmp != nullptr ? saved_tmp : "";
  ::setenv("BRISOLET_UPDATE_INSTALLER_LOG", log_file.c_str(), 1);
  const std::string package = deb_package(tree, "2.4.1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(log_file);
    const fs::path tmp = tree.mkdir(row.name);
    ASSERT_EQ(::chown(tmp.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), row.mode), 0);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto installed = shell::install_deb_update(crypto::as_bytes(package), version("2.4.1"), version("2.4.0"),
                                               {kStandinInstaller.string()});
    EXPECT_TRUE(support::names_in(tmp).empty());
    if (row.why == nullptr) {
      EXPECT_TRUE(installed.has_value()) << installed.error();
      EXPECT_EQ(slurp(tree / "installer.log.deb"), package);
      continue;
    }
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), "the temporary folder " + tmp.string() + " is not safe for private folders: " +
                                     tmp.string() + " " + row.why +
                                     " (set TMPDIR to a folder that only you or root can change)");
    EXPECT_FALSE(fs::exists(log_file));
  }
  ::unsetenv("BRISOLET_UPDATE_INSTALLER_LOG");
  if (saved_tmp != nullptr) ::setenv("TMPDIR", restore.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// The package's own version, as dpkg reads it from the control data whatever its compression,
// must be the offered one and newer than the running one; otherwise the installer never runs.
TEST(Updater, PackageVersionMustBeTheOfferedNewerOne) {
  support::TempTree tree;
  const fs::path tmp = tree.mkdir("tmp");
  const fs::path log_file = tree / "installer.log";
  struct Row {
    std::string package;   // a control version, or "junk" for bytes that are no package
    std::string compression;
    const char* offered;
    const char* running;
    std::string expected;  // "" for installed; else the start of the failure
  };
  const Row rows[] = {
      {"2.4.1", "", "2.4.1", "2.4.0", ""},
      {"2.4.1", "gzip", "2.4.1", "2.4.0", ""},
      {"2.4.1", "zstd", "2.4.1", "2.4.0", ""},
      {"2.4.1", "none", "2.4.1", "2.4.0", ""},
      {"2.4.0", "", "2.4.1", "2.4.0", "the update package is version 2.4.0, not the offered version 2.4.1"},
      {"2.4.1", "", "9.9.9", "2.4.0", "the update package is version 2.4.1, not the offered version 9.9.9"},
      {"2.4.1-1", "", "2.4.1", "2.4.0", "the update package is version 2.4.1-1, not the offered version 2.4.1"},
      // Equal in precedence, but another build than the one offered.
      {"2.4.1+b", "", "2.4.1", "2.4.0", "the update package is version 2.4.1+b, not the offered version 2.4.1"},
      {"2.4.1+b", "", "2.4.1+b", "2.4.0", ""},
      {"2.4.0+1", "", "2.4.0+1", "2.4.0", "the update package's version 2.4.0+1 is not newer than the running version 2.4.0"},
      {"2.4.0", "", "2.4.0", "2.4.0", "the update package's version 2.4.0 is not newer than the running version 2.4.0"},
      {"2.3.0", "", "2.3.0", "2.4.0", "the update package's version 2.3.0 is not newer than the running version 2.4.0"},
      {"1:2.4.1", "", "2.4.1", "2.4.0", "the update package's version 1:2.4.1 is not a semantic version"},
      {"junk", "", "2.4.1", "2.4.0", "the update package's version could not be read: dpkg-deb: error: "},
  };
  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string restore = saved_tmp != nullptr ? saved_tmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("BRISOLET_UPDATE_INSTALLER_LOG", log_file.c_str(), 1);
  for (const Row& row : rows) {
    const std::string label = row.package + " " + row.compression + " offered " + row.offered + " running " + row.running;
    fs::remove(log_file);
    const std::string package = row.package == "junk" ? std::string("!<arch>\nno package") : deb_package(tree, row.package, row.compression);
    auto installed = shell::install_deb_update(crypto::as_bytes(package), version(row.offered), version(row.running),
                                               {kStandinInstaller.string()});
    const std::string got = installed ? "" : installed.error();
    EXPECT_TRUE(row.expected.empty() ? got.empty() : got.starts_with(row.expected)) << label << ": " << got;
    EXPECT_EQ(fs::exists(log_file), row.expected.empty()) << label;
    EXPECT_TRUE(support::names_in(tmp).empty()) << label;
  }
  ::unsetenv("BRISOLET_UPDATE_INSTALLER_LOG");
  if (saved_tmp != nullptr) ::setenv("TMPDIR", restore.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// The command through the dispatcher: a fake host whose configuration points at the stand-in,
// and whose temporary folder is one of the test's.
class UpdateCommand : public UpdateCheck {
 protected:
  void SetUp() override {
    UpdateCheck::SetUp();
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmp_ = tmp;
    ::setenv("TMPDIR", tree_.mkdir("tmp").c_str(), 1);
    ::setenv("BRISOLET_UPDATE_ORIGIN", https().c_str(), 1);
    ::setenv("BRISOLET_UPDATE_INSTALLER_LOG", (tree_ / "installer.log").c_str(), 1);
    if (const char* data = std::getenv("XDG_DATA_HOME")) saved_data_ = data;
    fresh_record("data");
  }
  void TearDown() override {
    if (saved_data_) ::setenv("XDG_DATA_HOME", saved_data_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("BRISOLET_UPDATE_ORIGIN");
    ::unsetenv("BRISOLET_UPDATE_INSTALLER_LOG");
    ::unsetenv("BRISOLET_UPDATE_INSTALLER_END");
    if (saved_tmp_) ::setenv("TMPDIR", saved_tmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    UpdateCheck::TearDown();
  }
  // A data folder of its own, whose record of update attempts is empty.
  void fresh_record(const std::string& name) { ::setenv("XDG_DATA_HOME", tree_.mkdir(name).c_str(), 1); }
  static fs::path record() { return shell::update_attempts_file(shell_test::FakeHost().app_context().settings.identifier); }
  static bool standin_installer() {
    return shell::configured_installer().front().find("update-installer.sh") != std::string::npos;
  }
  // Starts one call; its answer lands in `slot`.
  struct Slot {
    std::mutex mutex;
    std::optional<shell::CommandOutcome> answer;
    std::optional<std::string> text() {
      std::lock_guard lock(mutex);
      if (!answer) return std::nullopt;
      if (!answer->has_value()) return "failure: " + answer->error();
      return (*answer)->is_string() ? (*answer)->get<std::string>() : (*answer)->dump();
    }
  };
  static void call(shell_test::FakeHost& host, const std::string& name, json payload, Slot& slot) {
    struct Reply : shell::ReplyChannel {
      Slot& slot;
      explicit Reply(Slot& s) : slot(s) {}
      void answer(shell::CommandOutcome outcome) override {
        std::lock_guard lock(slot.mutex);
        slot.answer = std::move(outcome);
      }
    };
    host.on_loop([&] {
      shell::CommandCall c{name, std::move(payload), "main", true, std::make_unique<Reply>(slot)};
      shell::dispatch_command(host, std::move(c));
    });
  }
  // The answer, or "exit N" when the process would have ended instead.
  std::string run(shell_test::FakeHost& host) {
    Slot slot;
    call(host, "check_for_updates", json::object(), slot);
    for (int i = 0; i < 1000; ++i) {
      if (auto text = slot.text()) return *text;
      if (host.exit_code >= 0) {
        // An answer must never follow.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return slot.text() ? "answered after exit" : "exit " + std::to_string(host.exit_code);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "no answer";
  }
  std::string run() {
    shell_test::FakeHost host;
    return run(host);
  }
  std::vector<std::string> left_in_tmp() const { return support::names_in(tree_ / "tmp"); }

  support::TempTree tree_;
  std::optional<std::string> saved_tmp_;
  std::optional<std::string> saved_data_;
};

// Each way an offer ends without an install is answered "restarting" and named on stderr, the
// download's failures and the signature's too.
TEST_F(UpdateCommand, Answers) {
  struct Row {
    const char* name;
    std::optional<json> offer;
    std::string scenario;
    std::string answer;
    std::string told;  // the start of what stderr says after "brisolet: the update to 2.4.1 is not installed: "
  };
  const std::string check = "/api/app/update/linux/" + shell::this_platform().arch + "/2.4.0";
  const Row rows[] = {
      {"nothing offered", std::nullopt, "", "no_update", ""},
      // The command asks with this build's own platform.
      {"endpoint failure", std::nullopt, json{{"path", check}, {"status", 500}}.dump(),
       "failure: Could not fetch a valid release JSON from the remote", ""},
      {"file changed", json{{"version", "2.4.1"}, {"tamper", "file"}}, "", "restarting",
       "the update's signature does not match the file"},
      {"trusted comment changed", json{{"version", "2.4.1"}, {"tamper", "comment"}}, "", "restarting",
       "the update signature's trusted comment does not match its global signature"},
      {"another key", json{{"version", "2.4.1"}, {"signWith", "other"}}, "", "restarting",
       "the update was signed with another key (key ids differ)"},
      {"download 404", json{{"version", "2.4.1"}}, R"({"path":"/api/app/update-file","status":404})", "restarting",
       "the download failed: Download request failed with status: 404"},
      // A redirect to plain http, and a download that ends early, are failed downloads too.
      {"redirect to http", json{{"version", "2.4.1"}},
       json{{"path", "/api/app/update-file"}, {"redirect", http() + "/api/app/update-file"}}.dump(), "restarting",
       "the download failed: "},
      {"download cut short", json{{"version", "2.4.1"}}, R"({"path":"/api/app/update-file","truncate":true})",
       "restarting", "the download failed: Transferred a partial file"},
  };
  for (const Row& row : rows) {
    if (row.offer) offer(*row.offer);
    if (!row.scenario.empty()) steer(row.scenario);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(), row.answer) << row.name;
    const std::string told = ::testing::internal::GetCapturedStderr();
    if (row.told.empty()) {
      EXPECT_EQ(told, "") << row.name;
    } else {
      EXPECT_TRUE(told.starts_with("brisolet: the update to 2.4.1 is not installed: " + row.told)) << row.name << ": " << told;
      EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << row.name << ": " << told;
    }
  }
  EXPECT_FALSE(fs::exists(tree_ / "installer.log"));
  EXPECT_TRUE(left_in_tmp().empty());
}

// Installed (exit 0): the program that the package installed is started with this launch's
// arguments without links (not this test's own file, which the package did not replace), and
// this one ends with 0. The installer failing or killed: "restarting", and the program goes on.
// Nothing of the update is left either way.
TEST_F(UpdateCommand, AnInstalledUpdateRestartsTheInstalledProgram) {
  if (!standin_installer()) GTEST_SKIP() << "this build installs updates with the real package installer";
  const auto program = platform::program_path();
  ASSERT_TRUE(program) << program.error();
  ASSERT_NE(shell::installed_program(), *program);
  offer({{"version", "2.4.1"}, {"legacy", true}, {"key", "linux-x86_64-deb"}});
  {
    shell_test::FakeHost host({"/usr/bin/brisolet", "--verbose", "brisolet://login?code=secret&state=s", "x"});
    EXPECT_EQ(run(host), "exit 0");
    EXPECT_EQ(host.restarted_with, (std::vector<std::string>{shell::installed_program().string(), "--verbose", "x"}));
  }
  const std::string logged = slurp(tree_ / "installer.log");
  EXPECT_TRUE(logged.ends_with("/brisolet-update.deb\n")) << logged;
  EXPECT_EQ(shell::deb_package_version(tree_ / "installer.log.deb").value_or("?"), "2.4.1");
  EXPECT_EQ(slurp(tree_ / "installer.log.mode"), "700\n");
  EXPECT_TRUE(left_in_tmp().empty());

  for (const char* end : {"1", "signal"}) {
    fresh_record(std::string("data-") + end);
    fs::remove(tree_ / "installer.log");
    ::setenv("BRISOLET_UPDATE_INSTALLER_END", end, 1);
    shell_test::FakeHost host;
    EXPECT_EQ(run(host), "restarting") << end;
    EXPECT_EQ(host.exit_code, -1);
    EXPECT_TRUE(host.restarted_with.empty());
    EXPECT_TRUE(fs::exists(tree_ / "installer.log")) << end;
    EXPECT_TRUE(left_in_tmp().empty()) << end;
  }
  // Installed, but the new program cannot be started: the old one goes on.
  ::unsetenv("BRISOLET_UPDATE_INSTALLER_END");
  fresh_record("data-refused");
  shell_test::FakeHost refused;
  refused.restart_refusal = "the updated program could not be started: No such file or directory";
  EXPECT_EQ(run(refused), "restarting");
  EXPECT_EQ(refused.exit_code, -1);
  EXPECT_TRUE(left_in_tmp().empty());
}

// The served package is a real one; its control version decides, not the manifest's word.
TEST_F(UpdateCommand, ThePackagesOwnVersionDecides) {
  if (!standin_installer()) GTEST_SKIP() << "this build installs updates with the real package installer";
  struct Row {
    json offer;
    std::string answer;
    std::string told;  // the start of what stderr says, after "brisolet: "
  };
  const Row rows[] = {
      {{{"version", "2.4.1"}}, "exit 0", ""},
      {{{"version", "2.4.1"}, {"packageVersion", "2.4.0"}},
       "restarting",
       "the update to 2.4.1 is not installed: the update package is version 2.4.0, not the offered version 2.4.1"},
      {{{"version", "9.9.9"}, {"packageVersion", "2.4.1"}},
       "restarting",
       "the update to 9.9.9 is not installed: the update package is version 2.4.1, not the offered version 9.9.9"},
      {{{"version", "2.4.1"}, {"size", 3000}},
       "restarting",
       "the update to 2.4.1 is not installed: the update package's version could not be read: dpkg-deb: error: "},
      {{{"version", "2.4.0"}}, "no_update", ""},
      {{{"version", "2.3.0"}}, "no_update", ""},
  };
  int round = 0;
  for (const Row& row : rows) {
    fresh_record("data-" + std::to_string(++round));
    fs::remove(tree_ / "installer.log");
    offer(row.offer);
    ::testing::internal::CaptureStderr();
    const std::string answer = run();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, row.answer) << row.offer.dump();
    EXPECT_EQ(fs::exists(tree_ / "installer.log"), row.answer == "exit 0") << row.offer.dump();
    if (row.told.empty()) {
      EXPECT_EQ(told, "") << row.offer.dump();
    } else {
      EXPECT_TRUE(told.starts_with("brisolet: " + row.told)) << told;
    }
    EXPECT_TRUE(left_in_tmp().empty()) << row.offer.dump();
  }
}

// An install that succeeded is never repeated by the same running version: a program that
// restarts still older than what it installed says so and neither downloads nor installs it
// again. A failed, cancelled or killed install is tried again at a later start, once per start;
// a failed download is no install and may be tried again at once. A later round removes what
// killed rounds left.
TEST_F(UpdateCommand, AnInstallIsNotRepeatedAndAFailureIsTriedAgainAtTheNextStart) {
  if (!standin_installer()) GTEST_SKIP() << "this build installs updates with the real package installer";
  // A round that neither downloads nor installs, and what it says.
  const auto held_back = [&](shell_test::FakeHost& host, const std::string& told) {
    SCOPED_TRACE(told);
    fs::remove(tree_ / "installer.log");
    const std::size_t downloads = log("/api/app/update-file").size();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(host), "restarting");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("brisolet: " + told)) << said;
    EXPECT_FALSE(fs::exists(tree_ / "installer.log"));
    EXPECT_EQ(log("/api/app/update-file").size(), downloads);
  };
  const auto recorded = [&] {
    return shell::recorded_update_attempt(record(), version("2.4.0"), version("2.4.1")).value_or("none");
  };

  offer({{"version", "2.4.1"}});
  EXPECT_EQ(run(), "exit 0");
  EXPECT_EQ(recorded(), "installed");
  for (int start = 0; start < 2; ++start) {
    shell_test::FakeHost host;
    held_back(host, "the update to 2.4.1 was installed, but this program (");
  }
  // Another offered version is another install.
  offer({{"version", "2.4.2"}});
  EXPECT_EQ(run(), "exit 0");

  // The installer fails (a cancelled password prompt, dpkg's lock held): nothing is recorded; the
  // same start does not try again, the next one does.
  fresh_record("data-failed");
  offer({{"version", "2.4.1"}});
  ::setenv("BRISOLET_UPDATE_INSTALLER_END", "1", 1);
  {
    shell_test::FakeHost host;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(host), "restarting");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "brisolet: the update to 2.4.1 is not installed: the update installer ended with exit code 1\n");
    EXPECT_TRUE(fs::exists(tree_ / "installer.log"));
    EXPECT_EQ(recorded(), "none");
    held_back(host, "the update to 2.4.1 was tried in this start and did not complete; it is tried again at the next "
                    "start\n");
  }
  ::unsetenv("BRISOLET_UPDATE_INSTALLER_END");
  EXPECT_EQ(run(), "exit 0");
  EXPECT_EQ(recorded(), "installed");

  // A failed download runs no installer: the same start may try again.
  fresh_record("data-download");
  {
    shell_test::FakeHost host;
    steer(R"({"path":"/api/app/update-file","status":503})");
    EXPECT_EQ(run(host), "restarting");
    EXPECT_EQ(run(host), "exit 0");
  }

  // A round killed while its installer ran leaves its mark and its folder: the next start
  // removes the folder and installs.
  fresh_record("data-killed");
  const std::string leftover = "brisolet-update-" + support::ended_process_id() + "-0123456789abcdef";
  std::ofstream(tree_.mkdir("tmp/" + leftover) / "brisolet-update.deb") << "package";
  ASSERT_TRUE(shell::record_update_attempt(record(), version("2.4.0"), version("2.4.1"), shell::kAttemptInstalling));
  EXPECT_EQ(run(), "exit 0");
  EXPECT_EQ(recorded(), "installed");
  EXPECT_TRUE(left_in_tmp().empty());
}

// One round of a user at a time, across processes: while one round holds its download, a second
// one, in this process or another, answers "no_update" once its wait is over (at once here)
// without asking the endpoint, and downloads and installs nothing. A round that waits runs once
// the first has ended.
TEST_F(UpdateCommand, OneRoundAtATime) {
  if (!standin_installer()) GTEST_SKIP() << "this build installs updates with the real package installer";
  offer({{"version", "2.4.1"}});
  // The package is a few hundred bytes: the first hundred come, then nothing.
  steer(json{{"path", "/api/app/update-file"}, {"stallAfterHeaders", true}, {"stallAfterBytes", 100}}.dump());
  const std::string check = "/api/app/update/linux/" + shell::this_platform().arch + "/2.4.0";
  shell_test::FakeHost first;
  Slot held;
  call(first, "check_for_updates", json::object(), held);
  for (int i = 0; i < 500 && log("/api/app/update-file").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(log("/api/app/update-file").size(), 1u);

  {
    shell_test::FakeHost second;  // the About page's check, or another start's
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(second), "no_update");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "brisolet: another update round of this user is running; this one ends without an update\n");
  }
  EXPECT_EQ(run(first), "no_update");
  // Another process meets the same lock.
  const fs::path lock = record().parent_path() / "update-round.lock";
  int status = 0;
  support::run_shell("flock -n " + support::shell_quote(lock.string()) + " true", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(log(check).size(), 1u);
  EXPECT_EQ(log("/api/app/update-file").size(), 1u);
  EXPECT_FALSE(held.text());

  // Released: the stalled download fails, and the lock goes with the round.
  ASSERT_TRUE(standin_->reset());
  std::optional<std::string> answer;
  for (int i = 0; i < 500 && !(answer = held.text()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answer.value_or("no answer"), "restarting");
  support::run_shell("flock -n " + support::shell_quote(lock.string()) + " true", &status);
  EXPECT_EQ(status, 0);

  // A round of another process holds the lock: this one ends at once, and once that process has
  // ended, the next round installs.
  offer({{"version", "2.4.1"}});
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    (void)!::write(ready[1], locked ? "1" : "0", 1);
    char byte;
    ::close(release[1]);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  char locked = '0';
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  EXPECT_EQ(locked, '1');
  EXPECT_EQ(run(), "no_update");
  EXPECT_TRUE(log(check).empty());
  // A round that may wait (as the program's rounds do) waits for that process to end, then
  // checks and installs.
  shell_test::FakeHost waiting;
  waiting.set_update_round_wait(std::chrono::seconds(15));
  std::thread release_later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(log(check).empty());
    ::close(release[1]);
  });
  EXPECT_EQ(run(waiting), "exit 0");
  release_later.join();
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(log(check).size(), 1u);
}

// The check and the download wait on the pool, not on the runtime's few workers: with more
// downloads held open than there are workers (rounds of as many programs, each with a lock of its
// own), another call is still decoded and answered.
TEST_F(UpdateCommand, HeldDownloadsHoldNoWorker) {
  offer({{"version", "2.4.1"}, {"size", 4096}});
  constexpr int kHeld = 6;  // the runtime has at most 4 workers
  steer(json{{"path", "/api/app/update-file"}, {"times", kHeld}, {"stallAfterHeaders", true}, {"stallAfterBytes", 1000}}.dump());
  std::vector<std::unique_ptr<shell_test::FakeHost>> hosts;
  std::vector<std::unique_ptr<Slot>> held;
  for (int i = 0; i < kHeld; ++i) {
    hosts.push_back(std::make_unique<shell_test::FakeHost>());
    hosts.back()->set_identifier("com.orvek.brisolet.test-" + std::to_string(i));
    held.push_back(std::make_unique<Slot>());
    call(*hosts.back(), "check_for_updates", json::object(), *held.back());
  }
  for (int i = 0; i < 500 && log("/api/app/update-file").size() < std::size_t{kHeld}; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(log("/api/app/update-file").size(), std::size_t{kHeld});

  shell_test::FakeHost host;
  Slot other;
  call(host, "scan_app_dir", json::object(), other);
  std::optional<std::string> answer;
  for (int i = 0; i < 500 && !(answer = other.text()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(answer) << "no answer while the downloads are held";
  EXPECT_NE(answer->find("invalid args `appDir` for command `scan_app_dir`"), std::string::npos) << *answer;
  for (const auto& slot : held) EXPECT_FALSE(slot->text()) << "a held download answered before its release";

  // Released: the stand-in ends the stalled replies, each a failed download.
  ASSERT_TRUE(standin_->reset());
  for (const auto& slot : held) {
    std::optional<std::string> text;
    for (int i = 0; i < 500 && !(text = slot->text()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(text.value_or("no answer"), "restarting");
  }
}

}  // namespace

namespace {

// A ZIP archive of stored entries, in the given order.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  std::string directory;
  const auto u16 = [](std::string& s, std::uint32_t v) { s += char(v & 0xff), s += char(v >> 8 & 0xff); };
  const auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xffff), u16(s, v >> 16); };
  for (const auto& [name, content] : entries) {
    const auto crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
    u32(out, crc), u32(out, content.size()), u32(out, content.size()), u16(out, name.size()), u16(out, 0);
    out += name + content;
    u32(directory, 0x02014b50), u16(directory, 20), u16(directory, 20), u16(directory, 0), u16(directory, 0);
    u16(directory, 0), u16(directory, 0), u32(directory, crc), u32(directory, content.size());
    u32(directory, content.size()), u16(directory, name.size()), u16(directory, 0), u16(directory, 0);
    u16(directory, 0), u16(directory, 0), u32(directory, 0), u32(directory, offset);
    directory += name;
  }
  const auto start = static_cast<std::uint32_t>(out.size());
  out += directory;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, entries.size()), u16(out, entries.size());
  u32(out, directory.size()), u32(out, start), u16(out, 0);
  return out;
}

// One entry `name` holding `packed` as if deflated, whose central directory declares `declared`
// bytes unpacked.
std::string deflated_zip(const std::string& name, const std::string& packed, std::uint32_t declared) {
  std::string zip = stored_zip({{name, packed}});
  const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) zip[at + i] = char(v >> (8 * i) & 0xff);
  };
  const std::size_t end = zip.size() - 22;
  const std::size_t central = std::uint8_t(zip[end + 16]) | std::uint8_t(zip[end + 17]) << 8;
  put(8, 8, 2), put(central + 10, 8, 2), put(central + 24, declared, 4);
  return zip;
}

std::string raw_deflate(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(WindowsInstaller, PreparedFromAnExecutableOrAnArchive) {
  support::TempTree tree;
  const std::string exe = "MZ\x90\x00 installer";
  auto written = shell::prepare_windows_installer(crypto::as_bytes(exe), tree.mkdir("exe"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->filename(), "brisolet-update.exe");
  EXPECT_EQ(slurp(*written), exe);

  const std::string zip = stored_zip({{"readme.txt", "r"}, {"bin/", ""}, {"bin\\Setup.EXE", "MZ setup"}, {"other.exe", "MZ"}});
  auto unpacked = shell::prepare_windows_installer(crypto::as_bytes(zip), tree.mkdir("zip"));
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(*unpacked, tree / "zip/bin/Setup.EXE");
  EXPECT_EQ(slurp(*unpacked), "MZ setup");
  EXPECT_EQ(slurp(tree / "zip/readme.txt"), "r");

  // Deflated entries, as an archiving tool writes them.
  tree.write("src/app/Installer.exe", std::string(5000, 'x') + "MZ");
  int status = 0;
  support::run_shell("cd " + support::shell_quote((tree / "src").string()) + " && 7zz a -tzip -mx=9 ../deflated.zip app >/dev/null", &status);
  ASSERT_EQ(status, 0);
  auto inflated = shell::prepare_windows_installer(crypto::as_bytes(slurp(tree / "deflated.zip")), tree.mkdir("deflated"));
  ASSERT_TRUE(inflated) << inflated.error();
  EXPECT_EQ(slurp(*inflated), std::string(5000, 'x') + "MZ");

  struct Bad {
    std::string bytes;
    std::string error;
  };
  const Bad bad[] = {
      {"!<arch>\n", "invalid updater binary format"},
      {stored_zip({{"readme.txt", "r"}}), "the update archive holds no installer"},
      {stored_zip({{"../evil.exe", "MZ"}}), "the update archive holds an unsafe entry name: ../evil.exe"},
      {stored_zip({{"/abs.exe", "MZ"}}), "the update archive holds an unsafe entry name: /abs.exe"},
      {stored_zip({{"a\\..\\..\\evil.exe", "MZ"}}), "the update archive holds an unsafe entry name: a\\..\\..\\evil.exe"},
      {stored_zip({{"C:evil.exe", "MZ"}}), "the update archive holds an unsafe entry name: C:evil.exe"},
      {stored_zip({{"a.exe", "MZ"}}).substr(0, 30), "the update archive is damaged: no end of the central directory"},
      // A 110-byte archive declaring an entry of almost 2 GiB is refused before anything is
      // allocated for it; one declaring a little more than it inflates to fails once it ends.
      {deflated_zip("a.exe", "xx", 0x7fffffff), "the update archive is damaged: an entry declares more than its packed bytes can hold"},
      {deflated_zip("a.exe", raw_deflate("MZ " + std::string(4000, 'x')), 5000),
       "the update archive is damaged: an entry does not inflate to its size"},
      {deflated_zip("a.exe", raw_deflate("MZ " + std::string(4000, 'x')), 100),
       "the update archive is damaged: an entry does not inflate to its size"},
  };
  for (const Bad& row : bad) {
    auto result = shell::prepare_windows_installer(crypto::as_bytes(row.bytes), tree.mkdir("bad/inner"));
    ASSERT_FALSE(result) << row.error;
    EXPECT_EQ(result.error(), row.error);
  }
  // Nothing reached a folder above the one given.
  EXPECT_FALSE(fs::exists(tree / "evil.exe"));
  EXPECT_FALSE(fs::exists(tree / "bad/evil.exe"));
  EXPECT_FALSE(fs::exists("/abs.exe"));
}

}  // namespace
