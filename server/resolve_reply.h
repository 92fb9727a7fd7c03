#pragma once
// Reads the daemon's answer to a resolve request into an address. Pure.

#include <string>
#include <vector>

#include "crypto/decrypt_value.h"
#include "daemon/vns_type.h"

// The body (second reply part) must be a JSON object with the string members
// "nonce" and "encrypted_value", which are opened under `name`'s key. A failed
// request, a missing or mistyped member, text that is not JSON, or a value
// that does not open gives an empty address; nothing is raised.
ResolvedAddress read_resolve_reply(bool success, const std::vector<std::string>& parts,
                                   const std::string& name, VNSType type);
