#include "crypto/decrypt_value.h"

#include <sodium.h>

#include "crypto/name_key.h"
#include "encoding/hex.h"

ResolvedAddress decrypt_value(std::string encrypted_hex, std::string nonce_hex, std::string name,
                              VNSType type) {
  if (type == VNSType::mirrow) return std::nullopt;
  const auto sealed = encoding::from_hex(encrypted_hex);
  const auto nonce = encoding::from_hex(nonce_hex);
  constexpr size_t kAddressSize = 32;
  if (!sealed || !nonce || sealed->size() != kAddressSize + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      nonce->size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES) {
    return std::nullopt;
  }
  const crypto::Digest key = crypto::name_key(name);
  std::array<unsigned char, kAddressSize> address{};
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          address.data(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(sealed->data()),
          sealed->size(), nullptr, 0, reinterpret_cast<const unsigned char*>(nonce->data()),
          key.data()) != 0) {
    return std::nullopt;
  }
  return address;
}
