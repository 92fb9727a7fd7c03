// The two ways of reading an owners reply give one view: on many generated
// replies (odd keys, escapes, arrays and scalars as entries, types of every
// size, sealed values that are not strings, limits that refuse), a reply of
// the daemon's plain shape is answered exactly as its twin that only the
// full parse reads, with the same addresses asked for in the same order.
// (These replies, with the daemon's sample records and the known-answer
// vectors, were checked against the composer the reader and the answer
// text replaced, byte for byte, before it was removed.)

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "daemon/plain_owners.h"
#include "lookup/lookup_for.h"

namespace {

using Resolve = std::function<ResolvedAddress(VNSType)>;

struct Pass {
  std::string answer;
  std::vector<VNSType> asked;
  lookup::Outcome outcome = lookup::Outcome::records;
};

Pass run(const std::string& name, const vornd::ReplyParts& reply, const vornd::ReplyLimits& limits) {
  Pass pass;
  lookup::LookupResult result = lookup::result_of_owners(name, reply, limits).result;
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    if (!lookup::needs_address(result, i)) continue;
    pass.asked.push_back(result.entries[i].type);
    if (result.entries[i].type == VNSType::vornnet) result.entries[i].address.emplace().fill(0x5a);
  }
  // Written from a copy, as a front end may keep one, once the original is gone.
  const lookup::LookupResult copy = result;
  result = lookup::LookupResult{};
  pass.answer = whois::answer_text(copy);
  pass.outcome = copy.outcome;
  return pass;
}

// The body with its "entries" key written with an escape: the same to the
// JSON library, never of the plain shape.
std::string escaped_twin(std::string body) {
  const auto at = body.find("\"entries\"");
  if (at != std::string::npos) body.replace(at, 9, "\"\\u0065ntries\"");
  return body;
}

const vornd::ReplyLimits kDefaults = reply_limits_of(Limits{});

// Replies made up from pieces: many of the daemon's plain shape, most not.
class Replies {
 public:
  explicit Replies(unsigned seed) : random(seed) {}

  std::string Body() {
    std::string body;
    switch (Pick(20)) {
      case 0:
        body = Value(2);
        break;  // any value at all
      case 1:
        body = "{" + Key() + ":" + Entries() + "}";
        break;  // another key, perhaps
      case 2:
        body = R"({"entries":)" + Entries() + R"(,"more":1})";
        break;
      case 3:
        body = R"({"entries":)" + Entries() + "}" + Pieces({"", " ", "x", "{}", "\n"});
        break;
      default:
        body = Blank() + R"({"entries")" + Blank() + ":" + Blank() + Entries() + Blank() + "}" + Blank();
    }
    if (Pick(40) == 0 && !body.empty()) body.resize(Pick(static_cast<unsigned>(body.size())));  // cut short
    return body;
  }

  unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); }

 private:
  std::string Pieces(std::initializer_list<const char*> pieces) {
    return *(pieces.begin() + Pick(static_cast<unsigned>(pieces.size())));
  }
  std::string Blank() { return Pick(6) == 0 ? Pieces({" ", "\n", "\t ", "\r\n"}) : ""; }

  std::string Entries() {
    switch (Pick(12)) {
      case 0:
        return Value(2);  // a scalar, null, an object or array of anything
      case 1: {
        std::string object = "{";
        for (unsigned i = 0, n = Pick(4); i < n; ++i) object += (i ? "," : "") + Key() + ":" + Entry();
        return object + "}";
      }
      default: {
        std::string list = "[";
        for (unsigned i = 0, n = Pick(5); i < n; ++i) list += (i ? "," : "") + Blank() + Entry();
        return list + "]";
      }
    }
  }

  std::string Entry() {
    if (Pick(10) == 0) return Value(2);
    std::string object = "{";
    for (unsigned i = 0, n = Pick(7); i < n; ++i) object += (i ? "," : "") + Key() + ":" + Member();
    return object + "}";
  }

  std::string Key() {
    return "\"" +
           Pieces({"type", "type", "type", "encrypted_value", "encrypted_value", "entry_index", "owner", "a", "z", "B",
                   "", "_", "\\u0074ype", "encrypted\\u005fvalue", "k\\n", "\xc3\xa9", "~!#", "entries"}) +
           "\"";
  }

  std::string Member() {
    switch (Pick(4)) {
      case 0:
        return Number();
      case 1:
        return Value(1);
      default:
        return String();
    }
  }

  std::string Number() {
    return Pieces({"0",
                   "2",
                   "2",
                   "1",
                   "7",
                   "-1",
                   "999999999",
                   "1234567890",
                   "2147483647",
                   "2147483648",
                   "-2147483648",
                   "-2147483649",
                   "4294967298",
                   "4294967296",
                   "-4294967294",
                   "18446744073709551618",
                   "9223372036854775807",
                   "-9223372036854775809",
                   "1.5",
                   "2.0",
                   "2.9",
                   "-0.5",
                   "-0",
                   "0.0",
                   "1e2",
                   "2e0",
                   "1e300",
                   "-1e300",
                   "1E400",
                   "00",
                   "01",
                   "2."});
  }

  std::string String() {
    std::string text = "\"";
    for (unsigned i = 0, n = Pick(4); i < n; ++i)
      text += Pieces({"ab12", "ff", "", "0581a7a2c5e8", " ~", "\\n", "\\\"", "\\u00e9", "\\u0000", "\xc3\xa9", "\x01",
                      "\\ud83d\\ude00", "\\ud800", "\xff", "\\/", "two words"});
    return text + "\"";
  }

  std::string Value(int depth) {
    switch (Pick(depth > 0 ? 9 : 6)) {
      case 0:
        return Number();
      case 1:
        return String();
      case 2:
        return "null";
      case 3:
        return "true";
      case 4:
        return "false";
      case 5:
        return "[]";
      case 6:
        return "[" + Value(depth - 1) + "," + Value(depth - 1) + "]";
      case 7:
        return "{" + Key() + ":" + Value(depth - 1) + "}";
      default:
        return "{}";
    }
  }

  std::mt19937 random;
};

TEST(OneView, PlainRepliesReadAsTheirParsedTwins) {
  Replies replies(20270102);
  std::size_t plain = 0, parsed = 0, faults = 0, cut = 0, entries = 0, differ = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string body = replies.Body();
    vornd::ReplyLimits limits = kDefaults;
    if (replies.Pick(8) == 0) {
      limits = {replies.Pick(400) + 1, static_cast<int>(replies.Pick(6)) + 1, replies.Pick(5), replies.Pick(40) + 1};
    }
    const std::string name = "q" + std::to_string(i % 7);
    const Pass pass = run(name, std::vector<std::string>{"200", body}, limits);
    const bool shown = pass.answer.find("; entry ") != std::string::npos;
    faults += pass.outcome == lookup::Outcome::exception;
    cut += pass.outcome == lookup::Outcome::exception && shown;
    entries += pass.outcome == lookup::Outcome::records;
    if (!vornd::plain_owners_entries(body)) {
      ++parsed;
      continue;
    }
    ++plain;
    const std::string twin = escaped_twin(body);
    if (twin.size() > limits.maxBytes) continue;
    const Pass full = run(name, std::vector<std::string>{"200", twin}, limits);
    EXPECT_EQ(pass.answer, full.answer) << body;
    EXPECT_EQ(pass.asked, full.asked) << body;
    EXPECT_EQ(pass.outcome, full.outcome) << body;
    if (pass.answer != full.answer && ++differ > 20) FAIL() << "too many differences";
  }
  // Every way through was taken often.
  EXPECT_GT(plain, 4000u);
  EXPECT_GT(parsed, 4000u);
  EXPECT_GT(faults, 2000u);
  EXPECT_GT(cut, 500u);
  EXPECT_GT(entries, 4000u);
  std::printf(
      "generated replies: %zu plain, %zu parsed; %zu with entries, %zu ending with the exception line, "
      "%zu of them after entries\n",
      plain, parsed, entries, faults, cut);
}

}  // namespace
