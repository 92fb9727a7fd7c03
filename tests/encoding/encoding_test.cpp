#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <string>
#include <string_view>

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
    EXPECT_EQ(from_zbase32(v.address_zbase32), from_hex(v.address_hex));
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
  // Every byte, as the first digit and as the second: only the 22 digits decode.
  const std::string digits = "0123456789abcdefABCDEF";
  // The upper half of the range becomes negative where char is signed, which would show up a table
  // lookup that forgets to convert to unsigned.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = digits.find(c) != std::string::npos;
    EXPECT_EQ(from_hex(std::string{c, '0'}).has_value(), digit) << b;
    EXPECT_EQ(from_hex(std::string{'0', c}).has_value(), digit) << b;
  }
}

TEST(Encoding, Base64Rfc4648) {
  // RFC 4648 test vectors, section 10.
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(to_base64(plain), coded);
    EXPECT_EQ(from_base64(coded), std::string(plain));
  }
  EXPECT_EQ(to_base64("\xfb\xff"), "+/8=");
  for (const char* bad : {"Zg", "Zg=", "Z", "-_8=", "Zm9v!", "Zm 9v", "abc\xbd", "\xafZm9"}) {
    EXPECT_FALSE(from_base64(bad).has_value()) << bad;
  }
}

// Every byte value, in every position of a group of three and in each tail
// length, against libsodium's coders.
TEST(Encoding, EncodersAgreeWithLibsodium) {
  // sodium_init gives 1 when the library was already set up, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  for (std::size_t start = 0; start < 3; ++start) {
    // Lengths run 0 to 8 one by one, then 69, 130, 191 and 252. 61 leaves 1 when divided by 3, so
    // the tail length changes with each long step too.
    for (std::size_t length = 0; length + start <= bytes.size(); length += (length < 8 ? 1 : 61)) {
      const std::string_view part = std::string_view(bytes).substr(start, length);
      const auto* raw = reinterpret_cast<const unsigned char*>(part.data());
      // One byte more than the digits, for the NUL libsodium writes at the end; pop_back drops it
      // before comparing. The base64 length below already counts that NUL.
      std::string hex(part.size() * 2 + 1, '\0');
      sodium_bin2hex(hex.data(), hex.size(), raw, part.size());
      hex.pop_back();
      std::string base64(sodium_base64_encoded_len(part.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
      sodium_bin2base64(base64.data(), base64.size(), raw, part.size(), sodium_base64_VARIANT_ORIGINAL);
      base64.pop_back();
      EXPECT_EQ(to_hex(part), hex) << start << "+" << length;
      EXPECT_EQ(to_base64(part), base64) << start << "+" << length;
    }
  }
}

TEST(Encoding, ZBase32BitOrderAndTail) {
  EXPECT_EQ(to_zbase32(""), "");
  EXPECT_EQ(to_zbase32(std::string(1, '\0')), "yy");  // 8 bits: two groups, zero-filled
  EXPECT_EQ(to_zbase32("\xff"), "9h");                // 11111 111(00)
  EXPECT_EQ(to_zbase32(std::string(5, '\xff')), "99999999");
  EXPECT_EQ(to_zbase32(std::string(32, '\0')).size(), 52u);
}

TEST(Encoding, ZBase32DecodeRoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n <= 12; ++n) {
    EXPECT_EQ(from_zbase32(to_zbase32(bytes)), bytes) << n << " bytes";
    // Only the low byte is kept, giving 0x9d, 0x3a and so on. The number of bits left over repeats
    // every five bytes, so lengths up to 12 meet each tail more than once.
    bytes.push_back(static_cast<char>(0x9d * (n + 1)));
  }
  EXPECT_EQ(from_zbase32("yy"), std::string(1, '\0'));
  EXPECT_EQ(from_zbase32("9h"), std::string("\xff"));
}

// Only the one spelling the encoder writes is read: every other text would
// let two spellings name one address.
TEST(Encoding, ZBase32DecodeRefusesAnyOtherSpelling) {
  constexpr std::string_view kAlphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";
  const std::string address = load_name_vectors().front().address_zbase32;
  ASSERT_EQ(address.size(), 52u);
  // The last character carries one bit of the address and four fill bits.
  std::string fillSet = address;
  fillSet.back() = kAlphabet[kAlphabet.find(address.back()) ^ 1];
  std::string upper = address;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string cases[] = {fillSet,
                               upper,
                               address + "yy",
                               address.substr(0, 51),
                               address.substr(0, 51) + "0",
                               address.substr(0, 51) + "l",
                               address.substr(0, 51) + "\xff",
                               address.substr(0, 51) + '\0',
                               "y",
                               "yyy",
                               "yn",
                               "9y9",
                               " y",
                               "y "};
  for (const auto& bad : cases) EXPECT_FALSE(from_zbase32(bad).has_value()) << bad;
}
