#include "crypto/name_key.h"

#include <sodium.h>

namespace crypto {

namespace {

Digest blake2b(std::string_view name, const unsigned char* key, size_t key_length) {
  // Picks libsodium's fastest implementations once; safe to reach from any thread.
  [[maybe_unused]] static const int ready = sodium_init();
  Digest out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(name.data()), name.size(), key,
                     key_length);
  return out;
}

}  // namespace

Digest name_hash(std::string_view name) { return blake2b(name, nullptr, 0); }

Digest name_key(std::string_view name) {
  const Digest hash = name_hash(name);
  return blake2b(name, hash.data(), hash.size());
}

}  // namespace crypto
