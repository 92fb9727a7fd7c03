#pragma once
// A daemon reply body parsed as JSON within limits, so that no reply can make
// the reader hold more memory or time than the limits allow, or recurse
// deeper than they allow when the parsed value is walked or written out.
// Pure; any thread.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace rpc {

// The bounds on what one reply may make the server hold. The server fills it
// from its own limits; there are no defaults here.
struct ReplyLimits {
  std::size_t maxBytes;    // the longest body that is parsed at all
  int maxDepth;            // arrays and objects inside each other, the body's own counting as 1
  std::size_t maxEntries;  // entries of an owners reply
};

// The body parsed as one JSON value (blanks around it allowed). Fails with
// the JSON library's own message for text that is not one JSON value, or with
// a plain reason for a body longer than limits.maxBytes ("reply of N bytes,
// more than M") or nested deeper than limits.maxDepth ("JSON nested deeper
// than M"). The size and depth are checked before anything is parsed.
util::Result<nlohmann::json> parse_reply_body(const std::string& body, const ReplyLimits& limits);

}  // namespace rpc
