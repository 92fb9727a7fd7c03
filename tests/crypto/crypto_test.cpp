#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <sodium.h>

#include "crypto/decrypt_value.h"
#include "crypto/name_key.h"
#include "encoding/hex.h"
#include "vectors/vectors.h"

namespace {

// A missing address becomes text that no hex string can equal, so a failed decryption shows up as
// a readable mismatch.
std::string hex_of(const ResolvedAddress& a) {
  return a ? encoding::to_hex({reinterpret_cast<const char*>(a->data()), a->size()}) : "(none)";
}

// The lambda takes unsigned char because toupper is undefined for negative values other than EOF.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace

TEST(Crypto, NameHashAndKeyMatchVectors) {
  for (const auto& v : load_name_vectors()) {
    EXPECT_EQ(encoding::to_hex(crypto::as_bytes(crypto::name_hash(v.name))), v.name_hash_hex);
    EXPECT_EQ(encoding::to_hex(crypto::as_bytes(crypto::name_key(v.name))), v.key_hex);
  }
}

TEST(Crypto, DecryptsVectorsInEitherCase) {
  for (const auto& v : load_name_vectors()) {
    EXPECT_EQ(hex_of(decrypt_value(v.encrypted_value_hex, v.nonce_hex, v.name, VNSType::vornnet)), v.address_hex);
    EXPECT_EQ(hex_of(decrypt_value(upper(v.encrypted_value_hex), upper(v.nonce_hex), v.name, VNSType::vornnet)),
              v.address_hex);
    // Types other than mirrow are opened the same way.
    EXPECT_EQ(hex_of(decrypt_value(v.encrypted_value_hex, v.nonce_hex, v.name, VNSType{7})), v.address_hex);
  }
}

TEST(Crypto, UnusableInputsGiveNoAddress) {
  const auto v = load_name_vectors().at(0);  // abc.vorn
  std::string flipped_tag = v.encrypted_value_hex;
  // The tag is at the end of the sealed bytes, so the last digit belongs to it. Zero becomes 1 and
  // anything else becomes 0, so the digit always differs.
  flipped_tag.back() = flipped_tag.back() == '0' ? '1' : '0';
  const struct {
    const char* what;
    std::string value, nonce, name;
    VNSType type;
  } cases[] = {
      {"mirrow, never decoded", "not hex at all", "nor this", v.name, VNSType::mirrow},
      {"mirrow with a valid seal", v.encrypted_value_hex, v.nonce_hex, v.name, VNSType::mirrow},
      {"94 characters", v.encrypted_value_hex.substr(0, 94), v.nonce_hex, v.name, VNSType::vornnet},
      {"98 characters", v.encrypted_value_hex + "00", v.nonce_hex, v.name, VNSType::vornnet},
      {"empty value", "", v.nonce_hex, v.name, VNSType::vornnet},
      {"odd length value", v.encrypted_value_hex + "0", v.nonce_hex, v.name, VNSType::vornnet},
      {"non-hex value", "zz" + v.encrypted_value_hex.substr(2), v.nonce_hex, v.name, VNSType::vornnet},
      {"short nonce", v.encrypted_value_hex, v.nonce_hex.substr(0, 46), v.name, VNSType::vornnet},
      {"long nonce", v.encrypted_value_hex, v.nonce_hex + "00", v.name, VNSType::vornnet},
      {"empty nonce", v.encrypted_value_hex, "", v.name, VNSType::vornnet},
      {"non-hex nonce", v.encrypted_value_hex, "g" + v.nonce_hex.substr(1), v.name, VNSType::vornnet},
      {"name differs in case", v.encrypted_value_hex, v.nonce_hex, "Abc.vorn", VNSType::vornnet},
      {"one tag bit changed", flipped_tag, v.nonce_hex, v.name, VNSType::vornnet},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decrypt_value(c.value, c.nonce, c.name, c.type).has_value()) << c.what;
  }
}

// A nonce cut to 23 bytes must not be read as if zero-padded to 24: sealed
// here, by libsodium itself, under a nonce whose last byte is zero, the
// 23-byte prefix would then open the value.
TEST(Crypto, NonceCutBeforeATrailingZeroByteGivesNoAddress) {
  ASSERT_GE(sodium_init(), 0);
  const auto v = load_name_vectors().at(0);
  const std::string address = *encoding::from_hex(v.address_hex);
  const std::string key = *encoding::from_hex(v.key_hex);
  std::string nonce = *encoding::from_hex(v.nonce_hex);
  ASSERT_EQ(nonce.size(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  nonce.back() = '\0';
  std::string sealed(address.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()), nullptr,
                                             reinterpret_cast<const unsigned char*>(address.data()), address.size(),
                                             nullptr, 0, nullptr, reinterpret_cast<const unsigned char*>(nonce.data()),
                                             reinterpret_cast<const unsigned char*>(key.data()));
  const std::string sealedHex = encoding::to_hex(sealed), nonceHex = encoding::to_hex(nonce);
  ASSERT_EQ(nonceHex.substr(46), "00");
  EXPECT_EQ(hex_of(decrypt_value(sealedHex, nonceHex, v.name, VNSType::vornnet)), v.address_hex);
  EXPECT_FALSE(decrypt_value(sealedHex, nonceHex.substr(0, 46), v.name, VNSType::vornnet).has_value());
}
