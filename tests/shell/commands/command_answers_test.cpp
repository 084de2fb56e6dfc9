// The commands' JSON answers, byte for byte: through the command rows where a path is all a
// command needs, and from a given result where the body needs more (a store, a compiler).
#include "shell/commands/command_answers.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "package/asar_fixture.h"
#include "package/preview.h"
#include "shell/commands/command_call_test.h"
#include "support/signed_fixture.h"
#include "support/temp_tree.h"
#include "zemo_scramble/zemo_scramble.h"
#include "zemo_v2/container.h"

namespace {

namespace fs = std::filesystem;

// Built from the source root, so the test finds the file from any working directory.
const fs::path kGolden = fs::path(BRISOLET_SOURCE_ROOT) / "tests/golden/signed_container.zemo";

// The manifest of the golden container in the pretty form: two spaces per level, "key": value.
constexpr std::string_view kGoldenPretty = R"PRETTY({
  "signatureVersion": 3,
  "certificateId": "cert-golden-01",
  "certificateVersion": 2,
  "certificateAttestation": {
    "attestationVersion": 1,
    "issuerKeyId": "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9",
    "certificateId": "cert-golden-01",
    "certificateVersion": 2,
    "publicKey": "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=",
    "appId": "com.example.golden",
    "appName": "示例应用",
    "mainExe": "Golden.exe",
    "issuedAt": "2020-01-01T00:00:00Z",
    "expiresAt": "2021-01-01T00:00:00Z",
    "keyUsage": "zemo_sign",
    "issuerSignature": "5ETLSw5cUsjsiSVE8cTO7rxA/icHXxj3TSyyhW5MoBigfxFZWbRoxtbPw4vvusI26Tev6XgWRb1VASYXf7AMAQ=="
  },
  "appId": "com.example.golden",
  "appName": "示例应用",
  "mainExe": "Golden.exe",
  "fileHash": "sha256:b0f080c6e4d9ad02cd80bc8a04bd748121a04efb82887978d3657770c4c0058c",
  "signedAt": "2020-06-01T08:00:00Z",
  "requestId": "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
  "nonce": "golden-store-nonce",
  "signerId": "signer-golden",
  "signerEmail": "golden@example.test"
})PRETTY";

// Gives each test its own temporary directory and turns a command's outcome into one string. A
// failure text then appears in the comparison itself, with no separate check for success.
struct Answers : ::testing::Test {
  support::TempTree dir;
  // The file name matters to the callers: inspect and preview answer it as the name of the root
  // node, and inspect also as the label.
  fs::path put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir.root() / name;
    fixture::write_file(path, bytes);
    return path;
  }
  // The answer's compact text, or the failure's text.
  static std::string answer(const std::string& command, const nlohmann::json& args) {
    auto outcome = shell_test::call(command, args);
    return outcome ? outcome->dump() : outcome.error();
  }
  static std::string answer(const std::string& command, const fs::path& path) {
    return answer(command, {{"path", path.string()}});
  }
};

TEST_F(Answers, InspectGivesTheTreeWithTheLabelAsRootName) {
  // Both files share the 8 data bytes: b.txt takes 3 from offset 0 and x.js takes 5 from offset 3.
  // The header lists b.txt before a and x.js before link, so the sorted answer cannot be mistaken
  // for header order.
  const auto archive = fixture::asar_bytes(
      R"({"files":{"b.txt":{"size":3,"offset":"0"},"a":{"files":{"x.js":{"size":5,"offset":"3"},)"
      R"("link":{"link":"../b.txt"}}},"e":{"files":{}}}})",
      "abcdefgh");
  // The archive is stored scrambled, and the command gets no hint of it: it has to recognise the
  // form from the file alone.
  const fs::path path = put("app.zemo", zemo_scramble::scramble_archive(archive));
  // The link counts under symlinkCount and adds no bytes, so fileCount is 2 and totalBytes is 3 +
  // 5 = 8. Directory a has the size of what it contains, 5. The empty directory e does not appear
  // among the children.
  EXPECT_EQ(answer("inspect_zemo", path),
            "{\"archivePath\":\"" + path.string() +
                R"(","label":"app.zemo","fileCount":2,"symlinkCount":1,"totalBytes":8,"root":{"name":"app.zemo",)"
                R"("kind":"directory","size":8,"children":[{"name":"a","kind":"directory","size":5,"children":[)"
                R"({"name":"link","kind":"symlink","size":0,"linkTarget":"../b.txt"},{"name":"x.js","kind":"file",)"
                R"("size":5}]},{"name":"b.txt","kind":"file","size":3}]}})");
}

TEST_F(Answers, InspectOfAnEmptyArchiveHasAllKeysAndARootWithoutChildren) {
  // A root with nothing in it drops the children key altogether instead of answering an empty
  // array, while its size stays as 0.
  const fs::path path = put("empty.asar", fixture::asar_bytes(R"({"files":{}})"));
  EXPECT_EQ(answer("inspect_zemo", path),
            "{\"archivePath\":\"" + path.string() +
                R"(","label":"empty.asar","fileCount":0,"symlinkCount":0,"totalBytes":0,)"
                R"("root":{"name":"empty.asar","kind":"directory","size":0}})");
}

TEST_F(Answers, PreviewOfTheGoldenSignedPackageWithoutDecrypting) {
  auto golden = shell_test::call("preview_zemo", {{"path", kGolden.string()}});
  ASSERT_TRUE(golden) << golden.error();
  // Compared on its own first, because a difference in the manifest is far easier to read here
  // than inside the escaped text of the full answer.
  EXPECT_EQ((*golden)["signatureInfoJson"], kGoldenPretty);
  // The manifest is a JSON text inside a JSON string, so dumping it as a string value adds the
  // escapes for its quotes and line breaks. The rest is spelled out to pin the key order. No root
  // key follows, as a signed package is previewed without its tree.
  const std::string expected = "{\"filePath\":\"" + kGolden.string() +
                               R"(","isSigned":true,"isObfuscated":true,"appName":"示例应用",)"
                               R"("appSignature":"com.example.golden","signedAt":"2020-06-01T08:00:00Z",)"
                               R"("signerId":"signer-golden","signerEmail":"golden@example.test","fileCount":1,)"
                               R"("symlinkCount":0,"totalBytes":1713,"signatureInfoJson":)" +
                               nlohmann::json(std::string(kGoldenPretty)).dump() + "}";
  EXPECT_EQ(golden->dump(), expected);

  // The payload is not looked at: a damaged one previews the same.
  auto bytes = fixture::read_file(kGolden);
  // Flipping all eight bits is certain to change the byte, whatever its value was.
  bytes.back() ^= 0xFF;
  auto damaged = shell_test::call("preview_zemo", {{"path", put("damaged.zemo", bytes).string()}});
  ASSERT_TRUE(damaged) << damaged.error();
  EXPECT_EQ((*damaged)["signatureInfoJson"], kGoldenPretty);
}

TEST_F(Answers, PreviewOfASignedPackageWithoutEmailLeavesTheKeyOut) {
  const std::vector<std::uint8_t> archive = fixture::asar_bytes(R"({"files":{}})");
  support::TestCertificate cert;
  auto manifest = support::make_manifest(archive, cert);
  // The email has to go before the manifest is signed, since the signature and the container are
  // both made from this same object.
  manifest.signer_email.reset();
  auto container = zemo_v2::write_zemo_v2_with_nonce(archive, cert.app_name, cert.app_id,
                                                     support::sign_manifest(manifest, cert.seed), manifest, {});
  ASSERT_TRUE(container) << container.error();
  auto result = shell_test::call("preview_zemo", {{"path", put("no-email.zemo", *container).string()}});
  ASSERT_TRUE(result) << result.error();
  const std::string json = result->dump();
  // Searched without quotes on purpose: this also covers the manifest text inside
  // signatureInfoJson, where the quotes around a key are escaped. The key must be gone, not null.
  EXPECT_EQ(json.find("signerEmail"), std::string::npos) << json;
  // The file tree belongs to unsigned archives only; the next test shows it there.
  EXPECT_EQ(json.find("\"root\""), std::string::npos) << json;
}

TEST_F(Answers, PreviewOfPlainAndScrambledArchivesShowsTheSameTree) {
  const auto plain = fixture::asar_bytes(R"({"files":{"a":{"files":{"x.js":{"size":5,"offset":"0"}}}}})", "hello");
  const std::string tail =
      R"(","isSigned":false,"isObfuscated":{},"appName":"","appSignature":"","signedAt":"","signerId":"",)"
      R"("fileCount":1,"symlinkCount":0,"totalBytes":5,"signatureInfoJson":"{{\"type\": \"unsigned\", )"
      R"(\"message\": \"未签名包\"}}","root":{{"name":"{}","kind":"directory","size":5,"children":[)"
      R"({{"name":"a","kind":"directory","size":5,"children":[{{"name":"x.js","kind":"file","size":5}}]}}]}}}})";
  const fs::path plain_path = put("plain.asar", plain);
  // The runtime wrapper is needed because the format string is a variable, which fmt cannot check
  // while compiling.
  EXPECT_EQ(answer("preview_zemo", plain_path),
            "{\"filePath\":\"" + plain_path.string() + fmt::format(fmt::runtime(tail), "false", "plain.asar"));
  const fs::path scrambled_path = put("app.zemo", zemo_scramble::scramble_archive(plain));
  EXPECT_EQ(answer("preview_zemo", scrambled_path),
            "{\"filePath\":\"" + scrambled_path.string() + fmt::format(fmt::runtime(tail), "true", "app.zemo"));
  // The size is in bytes: 35 ASCII characters plus four Chinese ones of three bytes each in UTF-8
  // make 47.
  EXPECT_EQ(package::kUnsignedInfoJson.size(), 47u);
}

TEST_F(Answers, VerifyAcceptsTheGoldenContainerWithAnExpiredAttestation) {
  // The golden attestation expired in 2021: no check looks at the clock. The token and the
  // server address change nothing.
  const std::string expected =
      R"({"valid":true,"appName":"示例应用","appSignature":"com.example.golden","signedAt":"2020-06-01T08:00:00Z",)"
      R"("signerId":"signer-golden","signerEmail":"golden@example.test",)"
      R"("signatureRecordId":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"})";
  // The signature record id in the answer is the manifest's requestId, as the golden manifest
  // above shows.
  EXPECT_EQ(answer("verify_zemo", kGolden), expected);
  // Covers filled, empty and malformed values. A server address that is not even a URL still gives
  // the same answer, so it is neither parsed nor contacted in a way that could fail the command.
  const std::vector<nlohmann::json> extras = {
      {{"accessToken", "token"}, {"serverUrl", "http://127.0.0.1:9"}},
      {{"accessToken", ""}, {"serverUrl", ""}},
      {{"serverUrl", "not a url"}},
  };
  // Each entry is taken by value, since the path is added to it and the list is const.
  for (auto args : extras) {
    args["path"] = kGolden.string();
    EXPECT_EQ(answer("verify_zemo", args), expected) << args.dump();
  }
}

// Calls the answer writers directly with results made by hand, so that key order, number form and
// null handling can be checked for commands that cannot run here.
TEST(AnswerWriters, KeysInOrderFromGivenResults) {
  struct Row {
    std::string name;
    json::Object answer;
    std::string expected;
  };
  // The results are filled by position, so a changed field order in a result type would put values
  // under other keys. The counts within a row differ from each other to make such a swap visible.
  // The pack row's total of 12345678901234 does not fit in 32 bits and would come out wrong from a
  // narrower field. A missing email is written as null by verify, whereas preview leaves the key
  // out.
  const std::vector<Row> rows = {
      {"pack",
       shell::respond_pack_result({"Packed 2 files into ZEMO: o.zemo", "o.zemo", 2, 1, 12345678901234ull, 17}),
       R"({"message":"Packed 2 files into ZEMO: o.zemo","outputFile":"o.zemo","packedCount":2,)"
       R"("unpackedCount":1,"totalBytes":12345678901234,"durationMs":17})"},
      {"verify without an email",
       shell::respond_verify_result(
           {true, "Example", "app.example", "1999-12-31T23:59:59Z", "someone-else", std::nullopt, "other-request"}),
       R"({"valid":true,"appName":"Example","appSignature":"app.example","signedAt":"1999-12-31T23:59:59Z",)"
       R"("signerId":"someone-else","signerEmail":null,"signatureRecordId":"other-request"})"},
      {"sign",
       shell::respond_sign_zemo_result({"ZEMO v2 签名成功: /o/p.zemo", "/o/p.zemo", "rec-1", "2024-01-02T03:04:05Z"}),
       R"({"message":"ZEMO v2 签名成功: /o/p.zemo","outputFile":"/o/p.zemo","signatureRecordId":"rec-1",)"
       R"("signedAt":"2024-01-02T03:04:05Z"})"},
      {"pack and sign",
       shell::respond_pack_and_sign_result({"/o/p.zemo", "2024-01-02T03:04:05Z", "rec-2", 3, 1, 99, 250}),
       R"({"outputFile":"/o/p.zemo","signedAt":"2024-01-02T03:04:05Z","signatureRecordId":"rec-2",)"
       R"("packedCount":3,"unpackedCount":1,"totalBytes":99,"durationMs":250})"},
      {"installer build",
       shell::respond_nsis_build_result({"安装包生成成功: /o/Demo-1.0.0-setup.exe", "/o/Demo-1.0.0-setup.exe", 5242880}),
       R"({"message":"安装包生成成功: /o/Demo-1.0.0-setup.exe","outputFile":"/o/Demo-1.0.0-setup.exe",)"
       R"("installerSizeBytes":5242880})"},
      {"webview2 versions", shell::respond_webview2_versions({"1.0", "2.0"}),
       R"([{"version":"1.0"},{"version":"2.0"}])"},
      {"no webview2 versions", shell::respond_webview2_versions({}), "[]"},
  };
  // The row name is printed with a mismatch, as all rows share this one line.
  for (const auto& row : rows) EXPECT_EQ(json::write_compact(row.answer), row.expected) << row.name;
}

}  // namespace
