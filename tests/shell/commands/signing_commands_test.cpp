// The two signing commands through the command table against the store stand-in: archives made
// by `asar pack` and by our packer are signed and then pass verify_zemo; failing runs send no
// signing request (or no request at all) and leave no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/digests.h"
#include "package/pack_web.h"
#include "shell/commands/command_call_test.h"
#include "support/node_tools.h"
#include "support/standin_fixture.h"
#include "support/temp_tree.h"
#include "zemo_v2/container.h"

namespace {

namespace fs = std::filesystem;

// Looks the command up by name in the shared test call helper. The outcome tests true on success
// and then holds the answer object; on failure it holds an error text. Callers must therefore
// check it before using `->` or `error()`.
shell::CommandOutcome run(std::string_view name, const nlohmann::json& args) {
  return shell_test::call(std::string(name), args);
}

// Binary mode keeps the bytes as they are on disk, which the hash and payload comparisons need. A
// file that cannot be opened gives an empty string and no error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SigningCommands : public support::StoreStandinTest {
 protected:
  void SetUp() override {
    StoreStandinTest::SetUp();
    tree_.write("web/index.html", "<h1>hi</h1>");
    tree_.write("web/js/app.js", "console.log(1)");
    tree_.write("web/assets/logo.bin", std::string(70000, '\x01'));
  }

  // Signs `archive` with sign_zemo and checks the package with verify_zemo and by decrypting it.
  void sign_and_verify(const fs::path& archive) {
    // The name given ends in .txt, but the package is expected at pkg.zemo: the command swaps the
    // extension. The fixture does not make the `out` folder, so the command has to create it.
    const fs::path out = tree_ / "out/pkg.txt";
    // The options are an array read by position: the main program name first, then the version.
    // The two slashes added to the server address must not show up in the request target, which
    // the last check of this helper covers.
    auto answer = run("sign_zemo", {{"asarPath", archive.string()},
                                    {"outputPath", out.string()},
                                    {"certificateId", "cert-demo"},
                                    {"appName", "Demo App"},
                                    {"appSignature", "com.example.demo"},
                                    {"accessToken", kToken},
                                    {"serverUrl", https() + "//"},
                                    {"options", {"DemoApp.exe", "1.2.3"}}});
    // An ASSERT leaves only this helper, not the calling test, so callers make this their last
    // step. It has to stand before the uses of `answer->` below.
    ASSERT_TRUE(answer) << answer.error();
    const std::string zemo = (tree_ / "out/pkg.zemo").string();
    // With the size fixed at four, the iterator walk below cannot run past the end. The walk
    // checks the order of the keys as well as their presence.
    ASSERT_EQ(answer->size(), 4u);
    auto key = answer->begin();
    EXPECT_EQ(key.key(), "message");
    EXPECT_EQ(*key, "ZEMO v2 签名成功: " + zemo);
    // The increment moves the iterator on, and the line after it reads the value of that same key.
    EXPECT_EQ((++key).key(), "outputFile");
    EXPECT_EQ(*key, zemo);
    EXPECT_EQ((++key).key(), "signatureRecordId");
    EXPECT_EQ((++key).key(), "signedAt");

    auto verified = run("verify_zemo", {{"path", zemo}});
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ((*verified)["valid"], true);
    EXPECT_EQ((*verified)["appName"], "Demo App");
    EXPECT_EQ((*verified)["appSignature"], "com.example.demo");
    // Both commands must report the same signing time: one from its own answer, the other from
    // reading the finished package.
    EXPECT_EQ((*verified)["signedAt"], (*answer)["signedAt"]);

    const std::string file = read_bytes(zemo);
    // Decrypting must give back the archive byte for byte, so signing may wrap the archive but not
    // alter it.
    auto payload = zemo_v2::decrypt_zemo_v2_payload(crypto::as_bytes(file));
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(crypto::as_text(*payload), read_bytes(archive));

    auto requests = log("/api/signature/sign");
    // Exactly one signing request is allowed per run, and the check also guards the index 0 below.
    ASSERT_EQ(requests.size(), 1u);
    // The log keeps the request body as a string, so the JSON inside it has to be parsed
    // separately.
    auto body = nlohmann::ordered_json::parse(requests[0]["body"].get<std::string>());
    // The store is sent a hash of the archive file itself, in lower-level terms the text "sha256:"
    // followed by the hex digest, and not a hash of the finished package.
    EXPECT_EQ(body["asarHash"], "sha256:" + crypto::sha256_hex(crypto::as_bytes(read_bytes(archive))));
    EXPECT_EQ(body["version"], "1.2.3");
    // Only two options were passed, and the one not given is left out of the body altogether
    // instead of being sent as null or an empty string.
    EXPECT_FALSE(body.contains("buildId"));
    EXPECT_EQ(log("/api/signature/certificates")[0]["target"], "/api/signature/certificates");
  }

  // gtest builds a new fixture object for each test, so files written by one test are not seen by
  // another.
  support::TempTree tree_;
};

TEST_F(SigningCommands, SignsAnArchiveMadeByAsarPack) {
  const fs::path asar = support::asar_tool();
  // A missing tool fails the test instead of skipping it.
  ASSERT_TRUE(fs::exists(asar)) << asar;
  const fs::path archive = tree_ / "app.asar";
  // The single quotes keep each path one shell word even when it contains spaces.
  const std::string command = "'" + asar.string() + "' pack '" + (tree_ / "web").string() + "' '" + archive.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  sign_and_verify(archive);
}

TEST_F(SigningCommands, SignsAnArchiveMadeByOurPacker) {
  const fs::path source = tree_ / "web";
  // Packs through the library calls and not through a command, so the archive exists as a separate
  // file that sign_zemo can take as input. Nothing is written at none.zemo.
  auto files = package::collect_pack_files(source, package::canonicalize_or_keep(source), tree_ / "none.zemo", {});
  ASSERT_TRUE(files) << files.error();
  auto archive = package::build_archive(*files, source, package::canonicalize_or_keep(source), std::nullopt);
  ASSERT_TRUE(archive) << archive.error();
  const fs::path path = tree_ / "ours.asar";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before sign_and_verify reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive->bytes.data()),
                                              static_cast<std::streamsize>(archive->bytes.size()));
  sign_and_verify(path);
}

TEST_F(SigningCommands, PackAndSignEndToEnd) {
  // Sets up the name clash: the output is asked for as web/pkg.txt, inside the source folder, and
  // becomes web/pkg.zemo. The old pkg.zemo must stay out of the new archive, while pkg.txt is an
  // ordinary source file and must go in.
  tree_.write("web/pkg.zemo", "an earlier package");
  tree_.write("web/pkg.txt", "packed");
  tree_.write("web/.hidden", "left out");
  // No app name is passed, so the names checked below have to come from the chosen certificate.
  // Here the options are an object with named members, where sign_and_verify passes them by
  // position.
  auto answer = run("pack_and_sign_zemo", {{"sourceDir", (tree_ / "web").string()},
                                           {"outputFile", (tree_ / "web/pkg.txt").string()},
                                           {"accessToken", kToken},
                                           {"certificateId", "cert-other-app"},
                                           {"options", {{"unpackPatterns", {"*.js"}}, {"buildId", "b-7"}}}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string zemo = (tree_ / "web/pkg.zemo").string();
  std::vector<std::string> keys;
  // Collects the keys in the order of the answer, so the comparison fails on a changed order too.
  // durationMs varies from run to run, so only its key is checked.
  for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"outputFile", "signedAt", "signatureRecordId", "packedCount",
                                            "unpackedCount", "totalBytes", "durationMs"}));
  EXPECT_EQ((*answer)["outputFile"], zemo);
  EXPECT_EQ((*answer)["packedCount"], 4);  // index.html, app.js, logo.bin, pkg.txt; not pkg.zemo
  // Only app.js matches "*.js", although it lies in a subfolder. It is still part of the packed
  // count of 4, so the two counts overlap.
  EXPECT_EQ((*answer)["unpackedCount"], 1);
  // index.html has 11 bytes, app.js 14, logo.bin 70000 and pkg.txt 6, together 70031. The unpacked
  // file counts too, while .hidden and the old package do not.
  EXPECT_EQ((*answer)["totalBytes"], 11 + 14 + 70000 + 6);

  auto verified = run("verify_zemo", {{"path", zemo}});
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ((*verified)["appName"], "其他应用");
  EXPECT_EQ((*verified)["appSignature"], "com.example.other");

  const std::string file = read_bytes(zemo);
  auto payload = zemo_v2::decrypt_zemo_v2_payload(crypto::as_bytes(file));
  ASSERT_TRUE(payload) << payload.error();
  auto manifest = zemo_v2::read_signature_manifest(crypto::as_bytes(file));
  ASSERT_TRUE(manifest) << manifest.error();
  // The hash in the manifest covers the decrypted archive, not the encrypted file around it.
  EXPECT_EQ(manifest->file_hash, "sha256:" + crypto::sha256_hex(*payload));
  EXPECT_EQ(crypto::as_text(*payload).find("an earlier package"), std::string::npos);

  auto requests = log("/api/signature/sign");
  ASSERT_EQ(requests.size(), 1u);
  auto body = nlohmann::ordered_json::parse(requests[0]["body"].get<std::string>());
  EXPECT_FALSE(body.contains("version"));
  EXPECT_EQ(body["buildId"], "b-7");
  // The id sent to the store must be the one stored in the package, which ties the manifest to
  // this request.
  EXPECT_EQ(body["requestId"], manifest->request_id);
}

// One failing run: what to change in the sound arguments, how to steer the store, and how far the
// run may get. Empty braces for `args` give a JSON null, meaning no change.
struct FailCase {
  const char* name;
  const char* command;
  nlohmann::json args;  // merged over the command's sound arguments
  std::string scenario;  // steering, or empty
  std::string text;      // the answer; a trailing "…" compares the start only
  // Requests expected in the store's log. The list request comes before the signing request, so
  // the pairs used are 0/0, 1/0 and 1/1, depending on the step that fails.
  int list_requests;
  int sign_requests;
};

TEST_F(SigningCommands, FailingRunsSendNothingMoreAndWriteNothing) {
  // The rows fall into three groups. Bad input files, patterns or addresses stop the run before
  // the store is reached; an unsuitable certificate or mismatched app details stop it after the
  // list; steered replies stop it after the signing request.
  const FailCase cases[] = {
      {"archive missing", "sign_zemo", {{"asarPath", "/nonexistent/app.asar"}}, "",
       "读取 ASAR 文件失败: No such file or directory", 0, 0},
      {"empty server address", "sign_zemo", {{"serverUrl", ""}}, "",
       "获取远程证书失败: 获取证书列表请求失败: URL using bad/illegal format or missing URL (No host part in the URL)", 0, 0},
      {"unknown certificate", "sign_zemo", {{"certificateId", "cert-none"}}, "", "未找到所选远程证书", 1, 0},
      {"revoked certificate", "sign_zemo", {{"certificateId", "cert-revoked"}}, "",
       "证书当前不可用于签名: CERTIFICATE_REVOKED", 1, 0},
      {"app name differs in case", "sign_zemo", {{"appName", "demo app"}}, "", "调用参数中的应用信息与远程证书不一致", 1, 0},
      {"app id differs", "sign_zemo", {{"appSignature", "com.example.other"}}, "", "调用参数中的应用信息与远程证书不一致",
       1, 0},
      {"empty mainExe option", "sign_zemo", {{"options", {{"mainExe", ""}}}}, "", "调用参数中的主程序名与远程证书不一致", 1,
       0},
      {"mainExe option in another case", "sign_zemo", {{"options", {"demoapp.exe"}}}, "",
       "调用参数中的主程序名与远程证书不一致", 1, 0},
      {"store refuses the request", "sign_zemo", {},
       R"({"path":"/api/signature/sign","status":403,"error":{"code":"QUOTA","message":"配额已用完"}})",
       "签名请求失败: 签名失败: 配额已用完 (QUOTA)", 1, 1},
      {"no reply to the request", "sign_zemo", {}, R"({"path":"/api/signature/sign","drop":true})",
       "签名请求失败: 签名请求失败: Server returned nothing (no headers, no data)…", 1, 1},
      {"reply without nonce", "sign_zemo", {}, R"({"path":"/api/signature/sign","remove":["nonce"]})",
       "签名请求失败: 解析签名响应失败: missing field `nonce` at line 1 column …", 1, 1},
      {"request id altered", "sign_zemo", {},
       R"({"path":"/api/signature/sign","alter":{"request_id":"00000000-0000-4000-8000-000000000000"}})",
       "服务器签名响应与所选证书或构建内容不一致", 1, 1},
      {"signed by another key", "sign_zemo", {}, R"({"path":"/api/signature/sign","signWith":"otherKey"})",
       "服务器返回的 Ed25519 签名本地验证失败", 1, 1},
      {"signature over another message", "sign_zemo", {}, R"({"path":"/api/signature/sign","signWith":"alteredMessage"})",
       "服务器返回的 Ed25519 签名本地验证失败", 1, 1},
      {"attestation re-issued", "sign_zemo", {},
       R"({"path":"/api/signature/sign","alterAttestation":{"issuedAt":"2026-02-02T00:00:00Z"}})",
       "签名响应中的证书证明与所选证书不一致", 1, 1},
      {"source missing", "pack_and_sign_zemo", {{"sourceDir", "/nonexistent"}}, "",
       "source_dir does not exist or is not a directory", 0, 0},
      {"bad unpack pattern", "pack_and_sign_zemo", {{"options", {{"unpackPatterns", {"{a"}}}}}, "",
       "invalid unpack pattern '{a'…", 0, 0},
      {"certificate cannot sign", "pack_and_sign_zemo", {{"certificateId", "cert-no-attestation"}}, "",
       "证书缺少 Tessaline 平台证明", 1, 0},
      {"empty token", "pack_and_sign_zemo", {{"accessToken", ""}}, "", "获取远程证书失败: 获取证书列表失败: …", 1, 0},
      {"store fails the request", "pack_and_sign_zemo", {}, R"({"path":"/api/signature/sign","status":500,"body":""})",
       "签名请求失败: 签名失败: HTTP 500", 1, 1},
      {"reply for another file", "pack_and_sign_zemo", {},
       R"({"path":"/api/signature/sign","alter":{"file_hash":"sha256:0000000000000000000000000000000000000000000000000000000000000000"}})",
       "服务器签名响应与所选证书或构建内容不一致", 1, 1},
  };
  // These bytes are no real archive, yet many sign_zemo rows get as far as the signing request
  // with them, so its content is not checked before that.
  const fs::path archive = tree_.write("app.asar", "any bytes at all");
  // Kept apart from the table because the paths are known only at run time. A folder cannot be
  // created below a regular file, and the 1/1 counts show that the output folder is made only
  // after the store has answered.
  const std::vector<FailCase> output_cases = {
      {"output folder below a file", "sign_zemo", {{"outputPath", (archive / "sub/pkg.zemo").string()}}, "",
       "创建输出目录失败: Not a directory", 1, 1},
      {"pack output folder below a file", "pack_and_sign_zemo", {{"outputFile", (archive / "sub/pkg.zemo").string()}}, "",
       "创建输出目录失败: Not a directory", 1, 1},
  };
  std::vector<FailCase> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), output_cases.begin(), output_cases.end());
  for (const auto& c : all) {
    // The counts below are per row, so each round has to start from a fresh log. Steering comes
    // after the reset so that it applies to this row alone.
    ASSERT_TRUE(standin_->reset());
    if (!c.scenario.empty()) steer(c.scenario);
    // Neither this folder nor its parent exists yet, so finding it after the run would mean that
    // the failing command had created it.
    const fs::path out_dir = tree_ / "new-folder" / c.name;
    nlohmann::json args;
    // The string_view makes this compare the text; two plain `const char*` would compare
    // addresses.
    if (std::string_view(c.command) == "sign_zemo") {
      // An empty appName or appSignature is not compared with the certificate, which lets the
      // other rows pass that check. An empty mainExe option, by contrast, is compared and refused,
      // as its row shows.
      args = {{"asarPath", archive.string()}, {"outputPath", (out_dir / "pkg.zemo").string()},
              {"certificateId", "cert-demo"}, {"appName", ""}, {"appSignature", ""}, {"accessToken", kToken},
              {"serverUrl", https()}};
    } else {
      args = {{"sourceDir", (tree_ / "web").string()}, {"outputFile", (out_dir / "pkg.zemo").string()},
              {"accessToken", kToken}, {"certificateId", "cert-demo"}};
    }
    // Replaces the members a row names and keeps the others. The test for an object is needed
    // because `update` throws when handed a null.
    if (c.args.is_object()) args.update(c.args);
    auto answer = run(c.command, args);
    // The dump is evaluated only when the assertion fails, which is when there is an answer to
    // dump.
    ASSERT_FALSE(answer) << c.name << ": " << answer->dump();
    if (c.text.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its length is measured and not assumed to be
      // one.
      const std::string start = c.text.substr(0, c.text.size() - std::string("…").size());
      EXPECT_TRUE(answer.error().starts_with(start)) << c.name << ": " << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.text) << c.name;
    }
    EXPECT_EQ(log("/api/signature/certificates").size(), static_cast<std::size_t>(c.list_requests)) << c.name;
    EXPECT_EQ(log("/api/signature/sign").size(), static_cast<std::size_t>(c.sign_requests)) << c.name;
    EXPECT_FALSE(fs::exists(out_dir)) << c.name;
  }
}

TEST_F(SigningCommands, AContainerTheReadersWouldRefuseIsNeverWritten) {
  // The store lists and signs for an App Name longer than the container's 31-byte field.
  auto made = standin_->control("POST", "/_control/certificates",
                                R"({"certificates":[{"certificateId":"cert-long","appName":"An application name of 40 bytes!!!!!!!!"}],"mode":"append"})");
  // The words of the name alone fill 31 bytes; the exclamation marks push it over the limit.
  ASSERT_TRUE(made) << made.error();
  const fs::path out = tree_ / "long/pkg.zemo";
  auto answer = run("pack_and_sign_zemo", {{"sourceDir", (tree_ / "web").string()}, {"outputFile", out.string()},
                                           {"accessToken", kToken}, {"certificateId", "cert-long"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "构建 ZEMO v2 失败: 应用名称超过 ZEMO v2 的 31 字节限制");
  // The request has already gone out, so the length is checked while building the container, after
  // the store's reply and before the file is written.
  EXPECT_EQ(log("/api/signature/sign").size(), 1u);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SigningCommands, ArgumentsAreDecodedByKeyInOrder) {
  // Several keys are missing here, and the answer names only the first one in declaration order.
  EXPECT_EQ(run("sign_zemo", {{"outputPath", "x"}}).error(), "invalid args `asarPath` for command `sign_zemo`: command sign_zemo missing required key asarPath");
  // All required arguments are present, so decoding gets as far as the options. An array may be
  // shorter than the list of options, as in sign_and_verify, but four entries are too many.
  EXPECT_EQ(run("sign_zemo", {{"asarPath", "a"}, {"outputPath", "o"}, {"certificateId", "c"}, {"appName", ""},
                              {"appSignature", ""}, {"accessToken", "t"}, {"options", {"a", "b", "c", "d"}}})
                .error(),
            "invalid args `options` for command `sign_zemo`: invalid length 4, expected fewer elements in array");
  EXPECT_EQ(run("sign_zemo", {{"asarPath", "a"}, {"outputPath", "o"}, {"certificateId", "c"}, {"appName", ""},
                              {"appSignature", ""}, {"accessToken", "t"}, {"options", 5}})
                .error(),
            "invalid args `options` for command `sign_zemo`: invalid type: integer `5`, expected struct SignZemoOptions");
  EXPECT_EQ(run("pack_and_sign_zemo", {{"sourceDir", "s"}, {"outputFile", "o"}, {"accessToken", "t"}}).error(),
            "invalid args `certificateId` for command `pack_and_sign_zemo`: command pack_and_sign_zemo missing required key "
            "certificateId");
  EXPECT_EQ(run("list_certificates", nlohmann::json::object()).error(),
            "invalid args `accessToken` for command `list_certificates`: command list_certificates missing required key "
            "accessToken");
  EXPECT_EQ(run("oauth_build_authorize_url", {{"state", "s"}}).error(),
            "invalid args `codeChallenge` for command `oauth_build_authorize_url`: command oauth_build_authorize_url missing "
            "required key codeChallenge");
  // Called without a path, the log is not narrowed to one endpoint: none of these calls may have
  // sent anything to the store.
  EXPECT_EQ(log().size(), 0u);
}

}  // namespace
