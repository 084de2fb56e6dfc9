// The certificate list and certificate selection against the store stand-in: the same
// certificates get different verdicts from the two, and each failure has its text.
#include <gtest/gtest.h>

#include <string>

#include "store/certificate_selection.h"
#include "store/certificates.h"
#include "support/standin_fixture.h"

namespace {

class Certificates : public support::StoreStandinTest {};

// Expected verdict for one listed certificate. An empty `reason` means no reason may be reported
// at all, which for cert-no-reason goes together with `can_sign` false.
struct ListedCase {
  const char* id;
  bool can_sign;
  std::optional<std::string> reason;
};

TEST_F(Certificates, ListingMarksCertificatesWhoseAttestationFailsAsUnableToSign) {
  const std::string invalid = "CERTIFICATE_ATTESTATION_INVALID";
  const ListedCase cases[] = {
      {"cert-demo", true, std::nullopt},
      {"cert-other-app", true, std::nullopt},
      {"cert-expired", true, std::nullopt},
      {"cert-revoked", false, "CERTIFICATE_REVOKED"},
      {"cert-no-reason", false, std::nullopt},
      {"cert-no-main-exe", true, std::nullopt},
      {"cert-no-attestation", false, invalid},
      {"cert-bad-signature", false, invalid},
      {"cert-wrong-issuer", false, invalid},
      {"cert-identity-mismatch", false, invalid},
  };
  auto entries = store::list_certificates(kToken);
  ASSERT_TRUE(entries) << entries.error();
  // Stops the test on a length mismatch, since the loop below indexes `cases` by the position in
  // `entries`.
  ASSERT_EQ(entries->size(), std::size(cases));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& e = (*entries)[i];
    EXPECT_EQ(e.certificate_id, cases[i].id);
    EXPECT_EQ(e.can_sign, cases[i].can_sign) << cases[i].id;
    EXPECT_EQ(e.unavailable_reason, cases[i].reason) << cases[i].id;
  }
  // Position 5 is cert-no-main-exe: a missing main program leaves `can_sign` true in the listing,
  // though selection refuses the same certificate.
  EXPECT_EQ((*entries)[5].main_exe, std::nullopt);
  const auto json = store::serialize_certificate_list(*entries);
  EXPECT_FALSE(json[0].contains("certificateAttestation"));
  // Pins the number of serialized fields, so adding or dropping one in the output fails here even
  // if its name is not checked.
  EXPECT_EQ(json[0].size(), 14u);

  auto requests = log("/api/signature/certificates");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
}

TEST_F(Certificates, ListingFailures) {
  // `text` has three meanings: an empty string expects success with an empty list, nullptr
  // compares only the start with `prefix`, and anything else is the whole error. `prefix` defaults
  // to the parse failure, so only the truncated body has to name its own.
  struct Case {
    const char* name;
    std::string scenario;
    const char* text;  // nullptr: a text that starts with `prefix`
    const char* prefix = "获取证书列表失败: 解析证书列表响应失败: ";
  };
  const Case cases[] = {
      {"empty list", R"({"json":{"data":[]}})", ""},
      {"500 without body", R"({"status":500,"body":""})", "获取证书列表失败: 获取证书列表失败: HTTP 500"},
      {"403 with a code", R"({"status":403,"error":{"code":"OAUTH_SCOPE_REQUIRED","message":"need scope"}})",
       "获取证书列表失败: 获取证书列表失败: need scope (OAUTH_SCOPE_REQUIRED)"},
      {"401 with a message", R"({"status":401,"error":{"message":"bad token","shape":"message"}})",
       "获取证书列表失败: 获取证书列表失败: bad token"},
      {"200 without body", R"({"status":200,"body":""})",
       "获取证书列表失败: 解析证书列表响应失败: EOF while parsing a value at line 1 column 0"},
      {"certificate without canSign", R"({"remove":["data.0.canSign"]})", nullptr},
      // A body that could not be read whole is a failed request, its reading error kept.
      {"truncated 200 body", R"({"truncate":5})", nullptr,
       "获取证书列表失败: 获取证书列表请求失败: Transferred a partial file (transfer closed with "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(standin_->reset());
    // Splices the path into the case's object by dropping its opening brace: `{"truncate":5}`
    // becomes `{"path":"/api/signature/certificates","truncate":5}`. Each scenario must therefore
    // start with a brace and hold at least one key.
    steer(R"({"path":"/api/signature/certificates",)" + c.scenario.substr(1));
    auto entries = store::list_certificates(kToken);
    // The null check comes first because building a std::string from nullptr is undefined.
    if (c.text != nullptr && std::string(c.text).empty()) {
      ASSERT_TRUE(entries) << c.name << ": " << entries.error();
      EXPECT_EQ(store::serialize_certificate_list(*entries).dump(), "[]");
      continue;
    }
    ASSERT_FALSE(entries) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(entries.error(), c.text) << c.name;
    } else {
      EXPECT_TRUE(entries.error().starts_with(c.prefix)) << c.name << ": " << entries.error();
    }
  }
  ASSERT_TRUE(standin_->reset());
  steer(R"({"path":"/api/signature/certificates","remove":["data.0.canSign"]})");
  // Checks the field name that the table's prefix leaves out. The comparison ends before the
  // column number, which depends on the length of the body.
  EXPECT_TRUE(store::list_certificates(kToken).error().starts_with(
      "获取证书列表失败: 解析证书列表响应失败: missing field `canSign` at line 1 column "));
}

TEST_F(Certificates, BlankTokensAreRefusedWithoutARequest) {
  // U+3000 is the ideographic space, so blankness is not limited to ASCII whitespace. The refusal
  // also lacks the "获取证书列表失败: " prefix that the request and parse failures carry.
  for (const char* token : {"", "  ", "\t", "\u3000"}) {
    EXPECT_EQ(store::list_certificates(token).error(), "未提供登录凭据，请重新登录") << token;
  }
  // Has to run before the padded token below, which does produce a request. The log is read
  // without a path so that a request to any address would count.
  EXPECT_EQ(log().size(), 0u);
  // A token with blanks around it goes out as given (the leading blanks are visible).
  (void)store::list_certificates(std::string("  ") + kToken);
  auto requests = log();
  ASSERT_EQ(requests.size(), 1u);
  // Three blanks: one separates the scheme from the token and two belong to the token.
  EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer   ") + kToken);
}

TEST_F(Certificates, ListingSendFailures) {
  ::setenv("BRISOLET_API_URL", "", 1);
  // An empty variable is used as it is, with no fallback to a default address, so the URL has no
  // host.
  EXPECT_EQ(store::list_certificates(kToken).error(),
            "获取证书列表失败: 获取证书列表请求失败: URL using bad/illegal format or missing URL (No host part in the URL)");
  ::setenv("BRISOLET_API_URL", (https() + "///").c_str(), 1);
  ASSERT_TRUE(store::list_certificates(kToken));
  // Trailing slashes of the base URL are dropped before the path is joined, so three of them still
  // give a single leading slash. Entry 0 is this call because the one before had no host to reach.
  EXPECT_EQ(log()[0]["target"], "/api/signature/certificates");
  ::setenv("BRISOLET_API_URL", standin_->base_url_https_self_signed().c_str(), 1);
  EXPECT_TRUE(store::list_certificates(kToken).error().starts_with(
      "获取证书列表失败: 获取证书列表请求失败: SSL peer certificate or SSH remote key was not OK"));
}

struct SelectCase {
  const char* id;
  const char* text;  // nullptr: selected
};

// The id must match exactly, so a trailing blank or different case finds nothing. An attestation
// failure gets its own specific text here, where the listing reports one common code for all four.
TEST_F(Certificates, SelectionChecksInItsOwnOrder) {
  const SelectCase cases[] = {
      {"cert-demo", nullptr},
      {"cert-expired", nullptr},
      {"cert-demo ", "未找到所选远程证书"},
      {"CERT-DEMO", "未找到所选远程证书"},
      {"cert-revoked", "证书当前不可用于签名: CERTIFICATE_REVOKED"},
      {"cert-no-reason", "证书当前不可用于签名: UNKNOWN"},
      {"cert-no-main-exe", "证书尚未绑定主程序文件名"},
      {"cert-no-attestation", "证书缺少 Tessaline 平台证明"},
      {"cert-bad-signature", "Tessaline 平台证书证明无效: certificate platform attestation signature is invalid"},
      {"cert-wrong-issuer", "Tessaline 平台证书证明无效: certificate issuer does not match the Tessaline platform root"},
      {"cert-identity-mismatch", "certificate attestation identity does not match the selected certificate"},
  };
  auto listed = standin_->control("GET", "/_control/certificates");
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& c : cases) {
    store::StoreClient client = store::store_client_new(https());
    auto selected = store::resolve_signing_certificate(client, kToken, c.id);
    if (c.text == nullptr) {
      ASSERT_TRUE(selected) << c.id << ": " << selected.error();
      // Field for field the store's record, attestation included.
      for (const auto& record : (*listed)["data"]) {
        if (record["certificateId"] != c.id) continue;
        EXPECT_EQ(nlohmann::json(selected->public_key), record["publicKey"]);
        // The attestation can be dereferenced because selection refuses a certificate without one.
        EXPECT_EQ(nlohmann::json(selected->certificate_attestation->issuer_signature), record["certificateAttestation"]["issuerSignature"]);
        EXPECT_EQ(nlohmann::json(selected->expires_at), record["expiresAt"]);
      }
    } else {
      ASSERT_FALSE(selected) << c.id;
      EXPECT_EQ(selected.error(), c.text) << c.id;
    }
  }
}

// Each scenario gives a certificate two possible outcomes, and the expected text shows which check
// wins: `canSign`, then `mainExe`, then the attestation. Index 0 is cert-demo, 3 cert-revoked, 6
// cert-no-attestation and 9 cert-identity-mismatch. With two cert-demo entries the search ends at
// the first, even though the second could sign. An empty reason is kept as empty; UNKNOWN stands
// only for an absent one.
TEST_F(Certificates, SelectionTakesTheFirstMatchAndTheStoresVerdictFirst) {
  struct Case {
    const char* name;
    std::string scenario;
    const char* id;
    const char* text;
  };
  const Case cases[] = {
      {"first of two with the same id cannot sign",
       R"({"alterCertificate":[{"index":0,"set":{"canSign":false,"unavailableReason":"R"}},)"
       R"({"index":1,"set":{"certificateId":"cert-demo"}}]})",
       "cert-demo", "证书当前不可用于签名: R"},
      {"empty reason", R"({"alterCertificate":{"index":3,"set":{"unavailableReason":""}}})", "cert-revoked",
       "证书当前不可用于签名: "},
      {"cannot sign and no attestation",
       R"({"alterCertificate":{"index":6,"set":{"canSign":false}}})", "cert-no-attestation",
       "证书当前不可用于签名: UNKNOWN"},
      {"empty mainExe and no attestation",
       R"({"alterCertificate":{"index":6,"set":{"mainExe":""}}})", "cert-no-attestation", "证书尚未绑定主程序文件名"},
      {"list refused with a code", R"({"status":403,"error":{"code":"OAUTH_SCOPE_REQUIRED","message":"need scope"}})",
       "cert-demo", "获取远程证书失败: 获取证书列表失败: need scope (OAUTH_SCOPE_REQUIRED)"},
      {"malformed attestation refuses the list",
       R"({"alterCertificate":{"index":9,"remove":["certificateAttestation.keyUsage"]}})", "cert-demo", nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(standin_->reset());
    steer(R"({"path":"/api/signature/certificates",)" + c.scenario.substr(1));
    store::StoreClient client = store::store_client_new(https());
    auto selected = store::resolve_signing_certificate(client, kToken, c.id);
    ASSERT_FALSE(selected) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(selected.error(), c.text) << c.name;
    } else {
      // Only the malformed attestation case comes here. The damaged record is at index 9 while
      // cert-demo is requested, so one unreadable record fails the whole list before any id is
      // looked up.
      EXPECT_TRUE(selected.error().starts_with("获取远程证书失败: 解析证书列表响应失败: missing field `keyUsage`"))
          << c.name << ": " << selected.error();
    }
  }
}

}  // namespace
