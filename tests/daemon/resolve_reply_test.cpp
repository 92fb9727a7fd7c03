#include <gtest/gtest.h>

#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "vectors/vectors.h"

namespace {

// Far beyond any body here: these cases are about what the reply holds.
const vornd::ReplyLimits kRoomy{1 << 20, 64, 1024, 1 << 20};

vornd::ReplyParts reply_of(std::vector<std::string> parts) { return parts; }

std::string hex_of(const ResolvedAddress& a) {
  // An absent address becomes a text that is not hex, so it cannot equal a vector's address.
  return a ? encoding::to_hex({reinterpret_cast<const char*>(a->data()), a->size()}) : "(none)";
}

}  // namespace

TEST(ResolveReply, ReadsAndOpensTheSealedValue) {
  for (const auto& v : load_name_vectors()) {
    const std::string body =
        R"({"encrypted_value":")" + v.encrypted_value_hex + R"(","nonce":")" + v.nonce_hex + R"("})";
    EXPECT_EQ(hex_of(vornd::read_resolve_reply(reply_of({"200", body}), v.name, VNSType::vornnet, kRoomy)),
              v.address_hex);
    // The first part is never examined, parts after the second neither, and
    // extra members change nothing.
    const std::string extra =
        R"({"a":[1],"encrypted_value":")" + v.encrypted_value_hex + R"(","nonce":")" + v.nonce_hex + R"(","zz":null})";
    EXPECT_EQ(
        hex_of(vornd::read_resolve_reply(reply_of({"anything", extra, "more"}), v.name, VNSType::vornnet, kRoomy)),
        v.address_hex);
    EXPECT_EQ(vornd::read_resolve_reply(reply_of({"200", body}), v.name, VNSType::mirrow, kRoomy), std::nullopt);
  }
}

TEST(ResolveReply, UnreadableRepliesGiveNoAddress) {
  const auto v = load_name_vectors().at(0);
  const std::string ev = '"' + v.encrypted_value_hex + '"', nonce = '"' + v.nonce_hex + '"';
  const std::string good = R"({"encrypted_value":)" + ev + R"(,"nonce":)" + nonce + "}";
  EXPECT_EQ(
      vornd::read_resolve_reply(util::Fail(util::Kind::unavailable, "not asked"), v.name, VNSType::vornnet, kRoomy),
      std::nullopt);
  EXPECT_EQ(vornd::read_resolve_reply(reply_of({good}), v.name, VNSType::vornnet, kRoomy), std::nullopt);
  for (const std::string& body :
       {std::string("[]"), std::string("3"), std::string("null"), std::string("{}"), std::string("not json"),
        good + "x", R"({"encrypted_value":)" + ev + "}", R"({"nonce":)" + nonce + "}",
        R"({"encrypted_value":)" + ev + R"(,"nonce":7})", R"({"encrypted_value":[],"nonce":)" + nonce + "}",
        R"({"encrypted_value":)" + ev + R"(,"nonce":"00"})"}) {
    EXPECT_EQ(vornd::read_resolve_reply(reply_of({"200", body}), v.name, VNSType::vornnet, kRoomy), std::nullopt)
        << body;
  }
}
