#include "stub/sealed_store.h"

#include <sodium.h>

#include "encoding/hex.h"

namespace stub {

SealedValue seal_value(const crypto::Digest& key, std::string_view plain) {
  // randombytes needs libsodium started; repeated calls are cheap no-ops.
  [[maybe_unused]] static const int ready = sodium_init();
  SealedValue out;
  out.nonce.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  randombytes_buf(out.nonce.data(), out.nonce.size());
  out.sealed.resize(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.sealed.data()), nullptr,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                             nullptr, 0, nullptr,
                                             reinterpret_cast<const unsigned char*>(out.nonce.data()), key.data());
  return out;
}

SealedStore SealedStore::Seal(const std::vector<PlainName>& names) {
  SealedStore store;
  for (const auto& name : names) {
    const crypto::Digest key = crypto::name_key(name.name);
    auto& records = store.byHash[std::string(crypto::as_bytes(crypto::name_hash(name.name)))];
    for (const auto& record : name.records) {
      const SealedValue value = seal_value(key, record.value);
      records.push_back({record.type, encoding::to_hex(value.sealed), encoding::to_hex(value.nonce), record.fields});
    }
  }
  return store;
}

// The pointer leads into the store and must not outlive it.
const std::vector<SealedRecord>* SealedStore::Records(std::string_view nameHash) const {
  const auto found = byHash.find(std::string(nameHash));
  return found == byHash.end() ? nullptr : &found->second;
}

const SealedRecord* SealedStore::Find(std::string_view nameHash, std::int64_t type) const {
  const auto* records = Records(nameHash);
  if (records == nullptr) return nullptr;
  for (const auto& record : *records) {
    if (record.type == type) return &record;
  }
  return nullptr;
}

}  // namespace stub
