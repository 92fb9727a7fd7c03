/*
 * The length alone picks the decoder, so a text of the right length still gives no value when its
 * characters do not decode.
 */
#include "stub/address_text.h"

#include "encoding/hex.h"
#include "encoding/zbase32.h"

namespace stub {

namespace {

constexpr std::size_t kHexLength = 64;
constexpr std::size_t kZbase32Length = 52;

}  // namespace

std::optional<std::string> parse_address(std::string_view text) {
  if (text.size() == kZbase32Length) return encoding::from_zbase32(text);
  if (text.size() != kHexLength) return std::nullopt;
  return encoding::from_hex(text);
}

}  // namespace stub
