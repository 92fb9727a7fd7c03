#pragma once
// Shared by the reply fuzz targets: bodies far larger and deeper than an
// input of a few kilobytes, grown from a few of its bytes, and an independent
// measure of their nesting. Read together with fuzz_support.h.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/reply_json.h"
#include "fuzz/fuzz_support.h"

// head + open×n + core + close×n + tail, with n = a << (b % 10), up to
// 130,560 and mostly far less (so that most runs stay quick): "[" and "]"
// nest that deep, "{}," makes that many entries, "xxxx" a body of up to
// a megabyte. The pieces are short length-prefixed texts; core is the rest
// of the input.
inline std::string grown_body(ByteStream& in) {
  const std::size_t a = in.byte();
  const std::size_t n = a << (in.byte() % 10);
  const std::string head = in.take(in.byte() % 32);
  const std::string open = in.take(in.byte() % 8), close = in.take(in.byte() % 8);
  const std::string tail = in.take(in.byte() % 16);
  std::string body = head;
  for (std::size_t i = 0; i < n; ++i) body += open;
  body += in.rest();
  for (std::size_t i = 0; i < n; ++i) body += close;
  return body + tail;
}

// Limits from four input bytes: from refusing nearly everything to a
// megabyte, 48 levels, 1,020 entries and 65,280 values.
inline vornd::ReplyLimits chosen_limits(ByteStream& in) {
  const std::size_t bytes = 1 + (std::size_t{in.byte()} << 12);
  const int depth = 1 + in.byte() % 48;
  const std::size_t entries = std::size_t{in.byte()} * 4;
  const std::size_t values = std::size_t{in.byte()} << 8;
  return {bytes, depth, entries, values};
}

// The deepest nesting of a JSON text and its values (keys are not values),
// read by the library's own event parser (it does not recurse); a depth of
// -1 for text that is not one JSON value.
struct JsonShape {
  int depth;
  std::size_t values;
};
inline JsonShape json_shape(const std::string& text) {
  using json = nlohmann::json;
  struct Depth {  // the event parser's interface, met without virtual calls
    int depth = 0, deepest = 0;
    std::size_t values = 0;
    bool Open() {
      ++values;
      deepest = std::max(deepest, ++depth);
      return true;
    }
    bool Close() {
      --depth;
      return true;
    }
    bool Value() {
      ++values;
      return true;
    }
    bool null() { return Value(); }
    bool boolean(bool) { return Value(); }
    bool number_integer(json::number_integer_t) { return Value(); }
    bool number_unsigned(json::number_unsigned_t) { return Value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return Value(); }
    bool string(json::string_t&) { return Value(); }
    bool binary(json::binary_t&) { return Value(); }
    bool start_object(std::size_t) { return Open(); }
    bool key(json::string_t&) { return true; }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  } sax;
  if (!nlohmann::json::sax_parse(text, &sax)) return {-1, 0};
  return {sax.deepest, sax.values};
}
inline int json_depth(const std::string& text) { return json_shape(text).depth; }
