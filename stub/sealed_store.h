#pragma once
// What the daemon knows: each name only as its hash, each record value only
// sealed under the name's key. Built once at start, then read-only.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/name_key.h"
#include "stub/records_file.h"

namespace stub {

// Raw bytes: `sealed` is the XChaCha20-Poly1305-IETF ciphertext of the value
// followed by its 16-byte tag (no associated data), `nonce` its 24 bytes.
struct SealedValue {
  std::string sealed;
  std::string nonce;
};

// Seals `plain` under `key` with a fresh random nonce.
SealedValue seal_value(const crypto::Digest& key, std::string_view plain);

struct SealedRecord {
  std::int32_t type;
  std::string encryptedHex;  // lowercase hex of the sealed value
  std::string nonceHex;      // lowercase hex of the nonce
  nlohmann::json fields;     // an object
};

class SealedStore {
 public:
  // Hashes every name and seals every record value, each with its own nonce.
  // Nothing of `names` is kept in the clear.
  static SealedStore Seal(const std::vector<PlainName>& names);

  // The records of a name hash (32 raw bytes) in file order, or null when
  // the hash is unknown.
  const std::vector<SealedRecord>* Records(std::string_view nameHash) const;

  // The record of `type` under `nameHash`, or null.
  const SealedRecord* Find(std::string_view nameHash, std::int64_t type) const;

  std::size_t NameCount() const { return byHash.size(); }

 private:
  std::unordered_map<std::string, std::vector<SealedRecord>> byHash;
};

}  // namespace stub
