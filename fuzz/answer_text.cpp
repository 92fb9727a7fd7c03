// Reads arbitrary owners reply bodies into a lookup's result and writes its
// answer text, with a resolver that gives vornnet records a fixed address
// (or none) and the rest none, as the daemon link would. Bodies may be grown far larger and deeper than the input
// (fuzz/grown_body.h), under the server's limits or ones the input picks.
// Nothing may escape the reader or the writer, and the answer keeps its shape: a failed
// request, an unreadable body, a body beyond a limit and a body without
// entries each give exactly their status line; otherwise the answer is empty
// or made of entries numbered from 0, and it either ends with a LF or with
// the exception line. A body answered without a fault is answered the same
// once its "entries" key is written with an escape: replies of the daemon's
// plain shape are composed from their text, and the escaped twin takes the
// full parse.

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "fuzz/grown_body.h"
#include "limits/limits.h"
#include "limits/reply_limits.h"
#include "lookup/owners_result.h"
#include "whois/answer_text.h"

namespace {

// abc.vorn's address from the known-answer vectors, and its z-base-32 text.
constexpr unsigned char kFixedAddress[32] = {0x68, 0x18, 0x0e, 0xe5, 0xcd, 0x42, 0x03, 0x96, 0xa7, 0x44, 0xf1,
                                             0x17, 0x4b, 0x99, 0x46, 0x23, 0x15, 0x27, 0x55, 0x45, 0xdf, 0xdc,
                                             0x10, 0x1f, 0x60, 0xa4, 0x90, 0xe1, 0xb1, 0x90, 0x3d, 0x49};
constexpr const char* kFixedLine = "current-address: pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn\n";

const std::string kExceptionLine = "; exception thrown while parsing response: ";

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How many entries the composer walks: an array's or object's elements, one
// for any other value but null.
std::size_t entry_count(const nlohmann::json& entries) {
  if (entries.is_null()) return 0;
  if (entries.is_array() || entries.is_object()) return entries.size();
  return 1;
}

struct Walk {
  std::size_t resumes = 0;
  std::size_t vornnetResolved = 0;
};

// `walk`: the whole entries (those read without a fault), and the vornnet
// ones given the address.
std::string compose(const std::string& name, const vornd::ReplyParts& reply, const vornd::ReplyLimits& limits,
                    bool resolves, Walk& walk) {
  ResolvedAddress address{std::in_place};
  std::copy(std::begin(kFixedAddress), std::end(kFixedAddress), address->begin());
  lookup::LookupResult result = lookup::result_of_owners(name, reply, limits).result;
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    if (result.lastEntryPartial && i + 1 == result.entries.size()) break;
    ++walk.resumes;
    if (lookup::needs_address(result, i) && result.entries[i].type == VNSType::vornnet && resolves) {
      ++walk.vornnetResolved;
      result.entries[i].address = address;
    }
  }
  return whois::answer_text(result);
}

void check_shape(const std::string& name, const std::string& body, const vornd::ReplyLimits& limits,
                 const std::string& answer, const Walk& walk) {
  if (body.size() > limits.maxBytes) {
    FUZZ_CHECK(answer == kExceptionLine + "reply of " + std::to_string(body.size()) + " bytes, more than " +
                             std::to_string(limits.maxBytes));
    return;
  }
  const std::string too_deep = kExceptionLine + "JSON nested deeper than " + std::to_string(limits.maxDepth);
  const std::string too_many = kExceptionLine + "JSON of ";
  const JsonShape shape = json_shape(body);
  const int depth = shape.depth;
  if (depth > limits.maxDepth) {
    FUZZ_CHECK(answer == too_deep);
    return;
  }
  if (shape.values > limits.maxValues) {
    FUZZ_CHECK(answer ==
               too_many + std::to_string(shape.values) + " values, more than " + std::to_string(limits.maxValues));
    return;
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body);
  } catch (const std::exception& error) {
    // Brackets and values counted before parsing may refuse text that is not JSON first.
    FUZZ_CHECK(depth < 0);
    FUZZ_CHECK(answer == kExceptionLine + error.what() || answer == too_deep || answer.rfind(too_many, 0) == 0);
    return;
  }
  FUZZ_CHECK(depth >= 0);
  if (!parsed.contains("entries")) {
    FUZZ_CHECK(answer == "; no results for " + name);
    return;
  }
  const std::size_t entries = entry_count(parsed["entries"]);
  if (entries > limits.maxEntries) {
    FUZZ_CHECK(answer ==
               kExceptionLine + std::to_string(entries) + " entries, more than " + std::to_string(limits.maxEntries));
    FUZZ_CHECK(walk.resumes == 0);
    return;
  }
  FUZZ_CHECK(walk.resumes <= entries);
  if (entries == 0) {
    FUZZ_CHECK(answer.empty());
    return;
  }
  FUZZ_CHECK(answer.rfind("; entry 0 for " + name + "\n", 0) == 0);
  FUZZ_CHECK(count_of(answer, kFixedLine) >= walk.vornnetResolved);
  const bool ended = answer.back() == '\n';
  const bool failed = answer.find(kExceptionLine) != std::string::npos;
  FUZZ_CHECK(ended || failed);
  // Every entry was walked unless composition failed part way.
  if (!failed) FUZZ_CHECK(walk.resumes == entries);
  // The last entry's header is numbered one less than the entries walked.
  if (!failed) {
    const std::string last = "; entry " + std::to_string(entries - 1) + " for " + name + "\n";
    FUZZ_CHECK(answer.find(last) != std::string::npos);
  }
}

// The body with every "entries" token written with an escape, which means
// the same to the JSON library (inside a string too) and is never of the
// plain shape: the twin takes the full parse.
std::string escaped_twin(std::string body) {
  static const std::string kPlain = "\"entries\"", kEscaped = "\"\\u0065ntries\"";
  for (auto at = body.find(kPlain); at != std::string::npos; at = body.find(kPlain, at + kEscaped.size()))
    body.replace(at, kPlain.size(), kEscaped);
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream in(data, size);
  const std::uint8_t control = in.byte();
  const std::string name = "q" + in.take(in.byte() % 16);
  // Bit 4: limits picked by the input rather than the server's own; bit 5: a
  // body grown from the input rather than the input itself.
  const vornd::ReplyLimits limits = (control & 0x10) ? chosen_limits(in) : reply_limits_of(Limits{});
  const std::string body = (control & 0x20) ? grown_body(in) : in.rest();

  const bool success = !(control & 0x01);
  const bool resolves = control & 0x02;
  // Replies of zero, one (tag only), two or three parts.
  std::vector<std::string> parts;
  const int part_count = (control >> 2) & 0x03;
  if (part_count >= 1) parts.push_back("200");
  if (part_count >= 2) parts.push_back(body);
  if (part_count >= 3) parts.push_back("trailing");

  const auto reply_of = [&] {
    return success ? vornd::ReplyParts(parts) : vornd::ReplyParts(util::Fail(util::Kind::unavailable, "failed"));
  };
  Walk walk;
  std::string answer;
  try {
    answer = compose(name, reply_of(), limits, resolves, walk);
  } catch (...) {
    FUZZ_CHECK(!"an exception escaped the reader or the writer");
  }
  if (!success || parts.size() < 2) {
    FUZZ_CHECK(answer == "; cannot find info on " + name);
    return 0;
  }
  check_shape(name, body, limits, answer, walk);
  // Where the body was answered without a fault, its twin through the full
  // parse gets the very same answer: the plain reading says nothing else.
  const std::string twin = escaped_twin(body);
  if (answer.find(kExceptionLine) == std::string::npos && twin != body && twin.size() <= limits.maxBytes) {
    parts[1] = twin;
    Walk parsed;
    FUZZ_CHECK(compose(name, reply_of(), limits, resolves, parsed) == answer);
  }
  return 0;
}
