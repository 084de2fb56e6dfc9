// Store replies that break off after the status line, against the store stand-in: the list call
// and the signing call report them as failed requests with the HTTP client's text, never as a
// reply body the store sent; only a whole body that is not JSON is a parse failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/certificates.h"
#include "store/signing_exchange.h"
#include "store/store_client.h"
#include "support/standin_fixture.h"

namespace {

class BrokenReplies : public support::StoreStandinTest {
 protected:
  // The scenario for `path`: a 200 reply (unless `delivery` names a status) whose body is these
  // 16 bytes, so that libcurl's count of missing bytes is known.
  static void steer_body(const std::string& path, const std::string& delivery) {
    steer(R"({"path":")" + path + R"(","status":200,"body":"0123456789abcdef",)" + delivery + "}");
  }

  static store::SignRequest sign_request() {
    return store::SignRequest{support::kStandinCertificateId, "sha256:" + std::string(64, 'a'),
                              "00000000-0000-4000-8000-000000000000", std::nullopt, std::nullopt};
  }
};

struct BrokenCase {
  const char* name;
  std::string delivery;  // scenario keys of how the reply is sent
  std::string cause;     // the HTTP client's description
};

const std::string kPartial = "Transferred a partial file (transfer closed with ";

// Each reply's status line and headers arrive whole; a stall lasts 200 ms and the stand-in then
// closes the connection, so no case waits for the client's 30 s limit.
const BrokenCase kBrokenCases[] = {
    {"stall after the headers", R"("stallAfterHeaders":200,"truncate":0)", kPartial + "16 bytes remaining to read)"},
    {"stall in the body", R"("stallAfterHeaders":200,"stallAfterBytes":6,"truncate":6)",
     kPartial + "10 bytes remaining to read)"},
    {"early close", R"("truncate":4)", kPartial + "12 bytes remaining to read)"},
    {"reset", R"("truncate":4,"truncateMode":"destroy")",
     "Failure when receiving data from the peer (Recv failure: Connection reset by peer)"},
    {"declared length larger than the body", R"("contentLength":100000)", kPartial + "99984 bytes remaining to read)"},
    {"10 GB declared", R"("contentLength":10737418240)", "reply body is larger than 16 MiB"},
    // The status of a reply that did not arrive whole is not taken as the store's answer either.
    {"error status, body cut", R"("status":500,"truncate":4)", kPartial + "12 bytes remaining to read)"},
    // libcurl itself calls this "Out of memory".
    {"a 1 MB header", R"("headers":{"X-Padding":")" + std::string(1 << 20, 'a') + R"("})",
     "reply headers are too large: a line of the reply's head is over libcurl's limit of 100 KiB"},
};

TEST_F(BrokenReplies, TheListCallNamesABrokenReplyAsAFailedRequest) {
  for (const auto& c : kBrokenCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(standin_->reset());
    steer_body("/api/signature/certificates", c.delivery);
    auto entries = store::list_certificates(kToken);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "获取证书列表失败: 获取证书列表请求失败: " + c.cause);
  }
}

TEST_F(BrokenReplies, TheSigningCallNamesABrokenReplyAsAFailedRequest) {
  for (const auto& c : kBrokenCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(standin_->reset());
    steer_body("/api/signature/sign", c.delivery);
    store::StoreClient client = store::store_client_new(https());
    auto reply = store::request_signature(client, kToken, sign_request());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), (store::StoreError{"签名请求失败: " + c.cause, std::nullopt, std::nullopt}));
  }
}

TEST_F(BrokenReplies, AWholeBodyThatIsNotJsonKeepsTheParseText) {
  steer(R"({"path":"/api/signature/certificates","status":200,"body":"<html>"})");
  EXPECT_EQ(store::list_certificates(kToken).error(),
            "获取证书列表失败: 解析证书列表响应失败: expected value at line 1 column 1");

  steer(R"({"path":"/api/signature/sign","status":200,"body":"<html>"})");
  store::StoreClient client = store::store_client_new(https());
  auto reply = store::request_signature(client, kToken, sign_request());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "解析签名响应失败: expected value at line 1 column 1");
}

}  // namespace
