#pragma once
// A daemon reply body parsed as JSON within limits, so that no reply can make
// the reader hold more memory or time than the limits allow, or recurse
// deeper than they allow when the parsed value is walked or written out.
// Pure; any thread.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vornd {

// The bounds on what one reply may make the server hold. The server fills it
// from its own limits; there are no defaults here.
struct ReplyLimits {
  std::size_t maxBytes;    // the longest body that is parsed at all
  int maxDepth;            // arrays and objects inside each other, the body's own counting as 1
  std::size_t maxEntries;  // entries of an owners reply
  std::size_t maxValues;   // JSON values in the body, each object member counting as one
};

// What a parsed body holds in memory, at most, as a function of its text.
// Measured on the JSON library's values (glibc's allocator, 64-bit): an
// empty object in a list holds 91 bytes, an empty string 74, an object
// member with a 16-character key 127 of which 17 are the key's own bytes,
// a number 18; text inside strings is held once more, rounded up. So each
// value is counted at 96 bytes and each byte of the body twice.
inline constexpr std::size_t kHeldBytesPerValue = 96;
inline constexpr std::size_t kHeldBytesPerBodyByte = 2;
constexpr std::size_t held_bytes_of(std::size_t bodyBytes, std::size_t values) {
  return values * kHeldBytesPerValue + bodyBytes * kHeldBytesPerBodyByte;
}

struct ParsedBody {
  nlohmann::json value;
  // held_bytes_of the body: what `value` may hold, known before the parse.
  std::size_t heldBytes;
};

// The body parsed as one JSON value (blanks around it allowed). Fails with
// the JSON library's own message for text that is not one JSON value (kind
// corrupt), or with a plain reason (kind too_large) for a body longer than limits.maxBytes ("reply of N bytes,
// more than M"), nested deeper than limits.maxDepth ("JSON nested deeper
// than M") or holding more than limits.maxValues values ("JSON of N values,
// more than M"). The size, depth and values are counted in one pass over the
// text before anything is parsed.
util::Result<ParsedBody> parse_reply_body(const std::string& body, const ReplyLimits& limits);

// The same checks of size, depth and values without the parse, for a reader
// that takes a body of a known plain shape apart itself: the body's
// held_bytes_of, or the same reason as parse_reply_body.
util::Result<std::size_t> check_reply_body(const std::string& body, const ReplyLimits& limits);

}  // namespace vornd
