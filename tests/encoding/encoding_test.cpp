#include <gtest/gtest.h>

#include <string>

#include "encoding/base64.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "vectors/vectors.h"

using namespace encoding;

TEST(Encoding, VectorsRoundTrip) {
  for (const auto& v : load_name_vectors()) {
    const std::string hash = *from_hex(v.name_hash_hex);
    ASSERT_EQ(hash.size(), 32u);
    EXPECT_EQ(to_hex(hash), v.name_hash_hex);
    EXPECT_EQ(to_base64(hash), v.name_hash_base64);
    EXPECT_EQ(from_base64(v.name_hash_base64), hash);
    EXPECT_EQ(to_zbase32(*from_hex(v.address_hex)), v.address_zbase32);
  }
}

TEST(Encoding, HexDecodeAcceptsEitherCaseOnly) {
  EXPECT_EQ(from_hex(""), std::string());
  EXPECT_EQ(from_hex("00ff7A"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(from_hex("ABCDEF"), from_hex("abcdef"));
  for (const char* bad : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00", "+1"}) {
    EXPECT_FALSE(from_hex(bad).has_value()) << bad;
  }
  EXPECT_FALSE(from_hex(std::string("0\0", 2)).has_value());
}

TEST(Encoding, Base64Rfc4648) {
  // RFC 4648 test vectors, section 10.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(to_base64(plain), coded);
    EXPECT_EQ(from_base64(coded), std::string(plain));
  }
  EXPECT_EQ(to_base64("\xfb\xff"), "+/8=");
  for (const char* bad : {"Zg", "Zg=", "Z", "-_8=", "Zm9v!", "Zm 9v", "abc\xbd", "\xafZm9"}) {
    EXPECT_FALSE(from_base64(bad).has_value()) << bad;
  }
}

TEST(Encoding, ZBase32BitOrderAndTail) {
  EXPECT_EQ(to_zbase32(""), "");
  EXPECT_EQ(to_zbase32(std::string(1, '\0')), "yy");  // 8 bits: two groups, zero-filled
  EXPECT_EQ(to_zbase32("\xff"), "9h");                 // 11111 111(00)
  EXPECT_EQ(to_zbase32(std::string(5, '\xff')), "99999999");
  EXPECT_EQ(to_zbase32(std::string(32, '\0')).size(), 52u);
}
