#pragma once
// Opening a record's sealed value into its 32-byte address.

#include <string_view>

#include "vns/resolved_address.h"
#include "vns/vns_type.h"

// `encrypted_hex` is 32 bytes of XChaCha20-Poly1305-IETF ciphertext followed by
// its 16-byte tag, `nonce_hex` the 24-byte nonce, both in hexadecimal of
// either case; the key is derived from `name`. Mirrow records are never
// decrypted. Every unusable input (bad hex, wrong lengths, a value sealed
// under another name, nonce or key) gives an empty value. Stateless and safe
// on any thread.
ResolvedAddress decrypt_value(std::string_view encrypted_hex, std::string_view nonce_hex, std::string_view name,
                              VNSType type);
