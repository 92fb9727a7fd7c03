#include "daemon/reply_json.h"

#include <exception>

namespace rpc {
namespace {

// Counts brackets outside strings. For JSON text this is its nesting depth;
// text that is not JSON may be refused here for its depth before the parser
// would have named its first fault. A scan is a tenth of a parse's cost and
// leaves the parse itself untouched (the library's depth callback costs more
// than the parse, and grows with the square of the input for some shapes).
bool nested_within(const std::string& text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '\0') {
      return true;  // the JSON library reads a NUL outside a string as the end of the text
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

util::Result<nlohmann::json> parse_reply_body(const std::string& body, const ReplyLimits& limits) {
  if (body.size() > limits.maxBytes) {
    return util::Fail("reply of " + std::to_string(body.size()) + " bytes, more than " +
                      std::to_string(limits.maxBytes));
  }
  if (!nested_within(body, limits.maxDepth)) {
    return util::Fail("JSON nested deeper than " + std::to_string(limits.maxDepth));
  }
  try {
    return nlohmann::json::parse(body);
  } catch (const std::exception& error) {  // a parse error, or memory ran out
    return util::Fail(error.what());
  }
}

}  // namespace rpc
