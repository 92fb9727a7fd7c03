#pragma once
// Values derived from a query name, exactly as received (any bytes).

#include <array>
#include <string_view>

namespace crypto {

using Digest = std::array<unsigned char, 32>;

// BLAKE2b-256 of the name, no key. The daemon only ever sees this hash.
Digest name_hash(std::string_view name);

// BLAKE2b-256 of the name, keyed with its name hash: the key that seals the
// name's record values.
Digest name_key(std::string_view name);

inline std::string_view as_bytes(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace crypto
