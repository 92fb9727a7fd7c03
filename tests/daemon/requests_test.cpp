#include <gtest/gtest.h>

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/reply_framing.h"
#include "daemon/resolve.h"
#include "vectors/vectors.h"

TEST(RpcMessages, BodiesMatchVectorsByteForByte) {
  for (const auto& v : load_name_vectors()) {
    const auto owners = vornd::owners_request_body(crypto::name_hash(v.name));
    EXPECT_EQ(owners, v.owners_request);
    EXPECT_EQ(owners.size(), 88u);
    const auto resolve2 = vornd::resolve_request_body(v.name_hash_hex, VNSType::vornnet);
    EXPECT_EQ(resolve2, v.resolve_request_type2);
    EXPECT_EQ(resolve2.size(), 89u);
    EXPECT_EQ(vornd::resolve_request_body(v.name_hash_hex, VNSType::mirrow), v.resolve_request_type0);
  }
}

TEST(RpcMessages, ResolveBodyPassesTheHashTextUnchanged) {
  EXPECT_EQ(vornd::resolve_request_body("anything", VNSType{-7}), R"({"name_hash":"anything","type":-7})");
  // The type code is written in full across the whole 32-bit range.
  const struct {
    VNSType type;
    const char* body;
  } cases[] = {
      {VNSType{0}, R"({"name_hash":"","type":0})"},
      {VNSType{2147483647}, R"({"name_hash":"","type":2147483647})"},
      {VNSType{-2147483647 - 1}, R"({"name_hash":"","type":-2147483648})"},
  };
  for (const auto& c : cases) EXPECT_EQ(vornd::resolve_request_body("", c.type), c.body);
}

TEST(RpcMessages, ReplyFraming) {
  using Parts = std::vector<std::string>;
  const vornd::ReplyParts none{Parts{}}, one{Parts{"200"}}, two{Parts{"200", "{}"}}, three{Parts{"x", "[]", "ignored"}},
      failed{util::Fail(util::Kind::unavailable, "not asked")};
  EXPECT_EQ(vornd::reply_body(none), nullptr);
  EXPECT_EQ(vornd::reply_body(one), nullptr);
  EXPECT_EQ(vornd::reply_body(failed), nullptr);
  EXPECT_EQ(vornd::reply_body(two), &two.Value()[1]);
  EXPECT_EQ(vornd::reply_body(three), &three.Value()[1]);
}
