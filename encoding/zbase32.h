#pragma once
// z-base-32: alphabet "ybndrfg8ejkmcpqxot1uwisza345h769", five bits per
// character, most significant first, the last group filled with zero bits,
// no fill character.

#include <string>
#include <string_view>

namespace encoding {

// 32 bytes give 52 characters.
std::string to_zbase32(std::string_view bytes);

}  // namespace encoding
