// The reply reader and the answer text against the composer they replace,
// on many replies: the stand-in daemon's sample records, the known-answer
// vectors, and generated replies of the plain shape and of every other
// (odd keys, escapes, arrays and scalars as entries, types of every size,
// sealed values that are not strings, limits that refuse). Both must write
// the same answer, ask for the same addresses in the same order, and count
// the answer the same way.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/plain_owners.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "lookup/lookup_for.h"
#include "lookup/old_composer.h"
#include "stub/records_file.h"
#include "stub/rpc_answer.h"
#include "stub/sealed_store.h"
#include "vectors/vectors.h"

namespace {

using Resolve = std::function<ResolvedAddress(VNSType)>;

struct Pass {
  std::string answer;
  std::vector<VNSType> asked;
  OldOutcome outcome = OldOutcome::records;
};

Pass old_run(const std::string& name, bool success, const std::vector<std::string>& parts,
            const rpc::ReplyLimits& limits, const Resolve& resolve) {
  Pass run;
  OldComposer composer(name, limits);
  composer.Start(success, success ? parts : std::vector<std::string>{});
  while (composer.Waiting()) {
    const VNSType type = composer.PendingType();
    if (type == VNSType::none) {
      composer.Resume(std::nullopt);
      continue;
    }
    run.asked.push_back(type);
    composer.Resume(resolve(type));
  }
  run.answer = composer.Answer();
  run.outcome = composer.Outcome();
  return run;
}

OldOutcome old_of(AnswerOutcome outcome) {
  switch (outcome) {
    case AnswerOutcome::records:
    case AnswerOutcome::empty:
      return OldOutcome::records;
    case AnswerOutcome::no_results: return OldOutcome::no_results;
    case AnswerOutcome::cannot_find: return OldOutcome::cannot_find;
    case AnswerOutcome::exception: return OldOutcome::exception;
    case AnswerOutcome::busy: break;
  }
  return OldOutcome::cannot_find;
}

Pass new_run(const std::string& name, bool success, const std::vector<std::string>& parts,
            const rpc::ReplyLimits& limits, const Resolve& resolve) {
  Pass run;
  const rpc::ReplyParts reply = success ? rpc::ReplyParts(parts) : util::Fail(util::Kind::unavailable, "no");
  lookup::LookupResult result = lookup::result_of_owners(name, reply, limits).result;
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    if (!lookup::needs_address(result, i)) continue;
    run.asked.push_back(result.entries[i].type);
    result.entries[i].address = resolve(result.entries[i].type);
  }
  // The result is read through a copy, as a front end may keep one.
  const lookup::LookupResult copy = result;
  result = lookup::LookupResult{};
  run.answer = whois::answer_text(copy);
  run.outcome = old_of(whois::outcome_of(copy));
  const bool empty = copy.outcome == lookup::Outcome::records && copy.entries.empty();
  EXPECT_EQ(whois::outcome_of(copy) == AnswerOutcome::empty, empty);
  return run;
}

// Both ways on one reply; true when they agree.
bool same(const std::string& name, bool success, const std::vector<std::string>& parts,
          const rpc::ReplyLimits& limits, const Resolve& resolve) {
  const Pass was = old_run(name, success, parts, limits, resolve);
  const Pass now = new_run(name, success, parts, limits, resolve);
  const std::string shown = parts.size() >= 2 ? parts[1].substr(0, 400) : "(" + std::to_string(parts.size()) + " parts)";
  EXPECT_EQ(now.answer, was.answer) << shown;
  EXPECT_EQ(now.asked, was.asked) << shown;
  EXPECT_EQ(now.outcome, was.outcome) << shown;
  return now.answer == was.answer && now.asked == was.asked && now.outcome == was.outcome;
}

const rpc::ReplyLimits kDefaults = reply_limits_of(Limits{});

ResolvedAddress fixed_address(VNSType type) {
  if (type != VNSType::vornnet) return std::nullopt;
  ResolvedAddress a{std::in_place};
  a->fill(0x5a);
  return a;
}

TEST(Differential, TheStandInDaemonsSampleRecords) {
  const auto names = stub::read_records_file(VORN_SAMPLE_RECORDS);
  ASSERT_TRUE(names.Ok()) << names.Error();
  const auto store = stub::SealedStore::Seal(names.Value());
  std::vector<std::string> asked = {"nobody.vorn", "xn--bcher-kva", ""};
  for (const auto& name : names.Value()) asked.push_back(name.name);
  for (const std::string& name : asked) {
    SCOPED_TRACE(name);
    const auto hash = crypto::name_hash(name);
    const auto owners = stub::answer_request(store, rpc::kOwnersEndpoint, {rpc::owners_request_body(hash)});
    const Resolve resolve = [&](VNSType type) {
      const auto body = rpc::resolve_request_body(encoding::to_hex(crypto::as_bytes(hash)), type);
      const auto resolved = stub::answer_request(store, rpc::kResolveEndpoint, {body});
      if (!resolved.ok) return ResolvedAddress{};
      return rpc::read_resolve_reply(rpc::ReplyParts(resolved.parts), name, type, kDefaults);
    };
    same(name, owners.ok, owners.parts, kDefaults, resolve);
  }
}

TEST(Differential, TheKnownAnswerVectors) {
  for (const auto& v : load_name_vectors()) {
    const std::string sealed = R"("encrypted_value":")" + v.encrypted_value_hex + "\"";
    const std::string body = R"({"entries":[{)" + sealed + R"(,"entry_index":0,"owner":"ab","type":0},{)" + sealed +
                             R"(,"entry_index":1,"type":2},{"type":2,"name_hash":")" + v.name_hash_hex + "\"}]}";
    const std::string resolved = "{" + sealed + R"(,"nonce":")" + v.nonce_hex + "\"}";
    const Resolve resolve = [&](VNSType type) {
      return rpc::read_resolve_reply(rpc::ReplyParts(std::vector<std::string>{"200", resolved}), v.name, type,
                                     kDefaults);
    };
    std::string twin = body;
    twin.replace(twin.find("\"owner\""), 7, "\"\\u006fwner\"");
    for (const std::string& b : {body, twin}) same(v.name, true, {"200", b}, kDefaults, resolve);
  }
}

// Replies made up from pieces: many of the daemon's plain shape, most not.
class Replies {
 public:
  explicit Replies(unsigned seed) : random(seed) {}

  std::string Body() {
    std::string body;
    switch (Pick(20)) {
      case 0: body = Value(2); break;                                     // any value at all
      case 1: body = "{" + Key() + ":" + Entries() + "}"; break;            // another key, perhaps
      case 2: body = R"({"entries":)" + Entries() + R"(,"more":1})"; break;
      case 3: body = R"({"entries":)" + Entries() + "}" + Pieces({"", " ", "x", "{}", "\n"}); break;
      default: body = Blank() + R"({"entries")" + Blank() + ":" + Blank() + Entries() + Blank() + "}" + Blank();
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
      case 0: return Value(2);  // a scalar, null, an object or array of anything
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
      case 0: return Number();
      case 1: return Value(1);
      default: return String();
    }
  }

  std::string Number() {
    return Pieces({"0", "2", "2", "1", "7", "-1", "999999999", "1234567890", "2147483647", "2147483648",
                   "-2147483648", "-2147483649", "4294967298", "4294967296", "-4294967294", "18446744073709551618",
                   "9223372036854775807", "-9223372036854775809", "1.5", "2.0", "2.9", "-0.5", "-0", "0.0", "1e2",
                   "2e0", "1e300", "-1e300", "1E400", "00", "01", "2."});
  }

  std::string String() {
    std::string text = "\"";
    for (unsigned i = 0, n = Pick(4); i < n; ++i)
      text += Pieces({"ab12", "ff", "", "0581a7a2c5e8", " ~", "\\n", "\\\"", "\\u00e9", "\\u0000", "\xc3\xa9",
                      "\x01", "\\ud83d\\ude00", "\\ud800", "\xff", "\\/", "two words"});
    return text + "\"";
  }

  std::string Value(int depth) {
    switch (Pick(depth > 0 ? 9 : 6)) {
      case 0: return Number();
      case 1: return String();
      case 2: return "null";
      case 3: return "true";
      case 4: return "false";
      case 5: return "[]";
      case 6: return "[" + Value(depth - 1) + "," + Value(depth - 1) + "]";
      case 7: return "{" + Key() + ":" + Value(depth - 1) + "}";
      default: return "{}";
    }
  }

  std::mt19937 random;
};

TEST(Differential, GeneratedReplies) {
  Replies replies(20270102);
  std::size_t plain = 0, parsed = 0, faults = 0, cut = 0, entries = 0, differ = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string body = replies.Body();
    std::vector<std::string> parts{"200", body};
    bool success = true;
    switch (replies.Pick(50)) {
      case 0: success = false; break;
      case 1: parts = {body}; break;
      case 2: parts.push_back("trailing"); break;
      default: break;
    }
    rpc::ReplyLimits limits = kDefaults;
    if (replies.Pick(8) == 0) {
      limits = {replies.Pick(400) + 1, static_cast<int>(replies.Pick(6)) + 1, replies.Pick(5),
                replies.Pick(40) + 1};
    }
    const Resolve resolve = fixed_address;
    if (!same("q" + std::to_string(i % 7), success, parts, limits, resolve)) {
      if (++differ > 20) FAIL() << "too many differences";
    }
    if (rpc::plain_owners_entries(body))
      ++plain;
    else
      ++parsed;
    const Pass was = old_run("n", success, parts, limits, resolve);
    const bool shown = was.answer.find("; entry ") != std::string::npos;
    if (was.outcome == OldOutcome::exception) ++faults;
    if (was.outcome == OldOutcome::exception && shown) ++cut;
    if (was.outcome == OldOutcome::records && shown) ++entries;
  }
  // Every way through was taken often.
  EXPECT_GT(plain, 4000u);
  EXPECT_GT(parsed, 4000u);
  EXPECT_GT(faults, 2000u);
  EXPECT_GT(cut, 500u);
  EXPECT_GT(entries, 4000u);
  std::printf("generated replies: %zu plain, %zu parsed; %zu with entries, %zu ending with the exception line, "
              "%zu of them after entries\n", plain, parsed, entries, faults, cut);
}

}  // namespace
