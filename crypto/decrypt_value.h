#pragma once
// Opening a record's sealed value into its 32-byte address.

#include <array>
#include <optional>
#include <string>

#include "daemon/vns_type.h"

// A resolved address: empty, or exactly 32 bytes.
using ResolvedAddress = std::optional<std::array<unsigned char, 32>>;

// `encrypted_hex` is 32 bytes of XChaCha20-Poly1305-IETF ciphertext followed by
// its 16-byte tag, `nonce_hex` the 24-byte nonce, both in hexadecimal of
// either case; the key is derived from `name`. Mirrow records are never
// decrypted. Every unusable input (bad hex, wrong lengths, a value sealed
// under another name, nonce or key) gives an empty value. Stateless and safe
// on any thread.
ResolvedAddress decrypt_value(std::string encrypted_hex, std::string nonce_hex, std::string name,
                              VNSType type);
