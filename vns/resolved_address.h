#pragma once
// A record's resolved address: empty, or exactly 32 bytes. Every failure of
// resolution or decryption gives the empty value, never an error.

#include <array>
#include <optional>

using ResolvedAddress = std::optional<std::array<unsigned char, 32>>;
