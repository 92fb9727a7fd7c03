#include "daemon/reply_json.h"

#include <exception>

#include "daemon/string_scan.h"

namespace vornd {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// One pass over the text, outside strings: the brackets give the nesting
// depth, and the values are the body's own, one per comma, and one for the
// first element or member of each list or object that is not empty. For
// JSON text these are exact; text that is not JSON may be refused here for
// its depth or values before the parser would have named its first fault.
// A scan is a tenth of a parse's cost and leaves the parse itself untouched
// (the library's depth callback costs more than the parse, and grows with the
// square of the input for some shapes).
struct TextShape {
  bool tooDeep = false;
  std::size_t values = 0;
};

TextShape shape_of(const std::string& text, int max_depth) {
  TextShape shape;
  int depth = 0;
  bool in_string = false;
  bool opened = false;  // the last sign was [ or {: is the container empty?
  shape.values = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Most of a reply is string text: run through it to its end or an escape.
      i += skip_quote_free(text.data() + i, text.size() - i);
      while (i < text.size() && text[i] != '"' && text[i] != '\\') ++i;
      if (i == text.size()) break;
      if (text[i] == '\\') {
        ++i;  // the escaped character cannot end the string
      } else {
        in_string = false;
      }
      continue;
    }
    if (c == '\0') break;  // the JSON library reads a NUL outside a string as the end of the text
    if (is_blank(c)) continue;
    if (opened) {
      opened = false;
      if (c != ']' && c != '}') ++shape.values;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      ++shape.values;
    } else if (c == '[' || c == '{') {
      opened = true;
      if (++depth > max_depth) {
        shape.tooDeep = true;
        return shape;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return shape;
}

}  // namespace

util::Result<std::size_t> check_reply_body(const std::string& body, const ReplyLimits& limits) {
  if (body.size() > limits.maxBytes) {
    return util::Fail(util::Kind::too_large, "reply of " + std::to_string(body.size()) + " bytes, more than " +
                                                 std::to_string(limits.maxBytes));
  }
  const TextShape shape = shape_of(body, limits.maxDepth);
  if (shape.tooDeep)
    return util::Fail(util::Kind::too_large, "JSON nested deeper than " + std::to_string(limits.maxDepth));
  if (shape.values > limits.maxValues) {
    return util::Fail(util::Kind::too_large, "JSON of " + std::to_string(shape.values) + " values, more than " +
                                                 std::to_string(limits.maxValues));
  }
  return held_bytes_of(body.size(), shape.values);
}

util::Result<ParsedBody> parse_reply_body(const std::string& body, const ReplyLimits& limits) {
  auto held = check_reply_body(body, limits);
  if (!held.Ok()) return util::Fail(held.ErrorKind(), held.Error());
  try {
    return ParsedBody{nlohmann::json::parse(body), held.Value()};
  } catch (const std::exception& error) {  // a parse error, or memory ran out
    return util::Fail(util::Kind::corrupt, error.what());
  }
}

}  // namespace vornd
