/*
 * Decodes a record's hex into fixed buffers, derives the key from the name and opens the value,
 * giving an empty result at the first step that fails.
 */
#include "crypto/decrypt_value.h"

#include <sodium.h>

#include <array>

#include "crypto/name_key.h"
#include "encoding/hex.h"

ResolvedAddress decrypt_value(std::string_view encrypted_hex, std::string_view nonce_hex, std::string_view name,
                              VNSType type) {
  if (type == VNSType::mirrow) return std::nullopt;
  constexpr size_t kAddressSize = 32;
  // 32 bytes of address and a 16-byte tag make 48, or 96 hex digits.
  std::array<unsigned char, kAddressSize + crypto_aead_xchacha20poly1305_ietf_ABYTES> sealed;
  std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce;
  if (!encoding::from_hex_into(encrypted_hex, sealed.data(), sealed.size()) ||
      !encoding::from_hex_into(nonce_hex, nonce.data(), nonce.size())) {
    return std::nullopt;
  }
  const crypto::Digest key = crypto::name_key(name);
  std::array<unsigned char, kAddressSize> address{};
  // The tag is checked here, so a wrong key or altered bytes fail instead of yielding a garbage
  // address.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(address.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                 nullptr, 0, nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return address;
}
