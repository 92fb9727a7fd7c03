#pragma once
// Opens a sealed value with libsodium directly, so that tests of the stub's
// sealing do not trust the code they test.

#include <optional>
#include <string>

#include <sodium.h>

#include "encoding/hex.h"

// The clear bytes of `encrypted_hex` (ciphertext then 16-byte tag) under the
// nonce and key given in hex; no value when any is unusable or the tag fails.
inline std::optional<std::string> open_sealed(const std::string& encrypted_hex, const std::string& nonce_hex,
                                              const std::string& key_hex) {
  const auto sealed = encoding::from_hex(encrypted_hex);
  const auto nonce = encoding::from_hex(nonce_hex);
  const auto key = encoding::from_hex(key_hex);
  if (!sealed || !nonce || !key || sealed->size() < crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      nonce->size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES ||
      key->size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES || sodium_init() < 0) {
    return std::nullopt;
  }
  std::string plain(sealed->size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  const auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), nullptr, nullptr,
                                                 u(*sealed), sealed->size(), nullptr, 0, u(*nonce), u(*key)) != 0) {
    return std::nullopt;
  }
  return plain;
}
