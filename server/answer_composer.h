#pragma once
// Composes the plain-text answer to one owners reply. Pure: no sockets, no
// threads. Composition walks the reply's entries in order and pauses at each
// entry until its address is known, so the caller can resolve it without
// blocking a thread:
//
//   AnswerComposer c(name, reply_limits_of(limits));
//   c.Start(success, parts);
//   while (c.Waiting()) c.Resume(resolve(c.PendingType()));   // or later, from a callback
//   send(c.Answer());
//
// Answer lines end with LF. The three status lines ("; cannot find info on ",
// "; no results for ", "; exception thrown while parsing response: ") end
// the answer and carry no line end. A reply beyond the limits (its size, its
// nesting, its number of values or of entries) gets the exception line with a plain
// reason, and nothing of it is parsed further.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/decrypt_value.h"
#include "daemon/plain_owners.h"
#include "daemon/reply_json.h"
#include "limits/limits.h"
#include "vns/vns_type.h"

// The server's bounds on one daemon reply, as the daemon's readers take them.
rpc::ReplyLimits reply_limits_of(const Limits& limits);

// The most one owners reply within `limits` can make its query hold: the
// reply's text, its parsed form (rpc::held_bytes_of), and an answer as long
// as the reply.
std::size_t reply_cost_bound(const Limits& limits);

// Which kind of answer composition ended with, for the operator's counters.
enum class AnswerOutcome {
  records,      // entries were shown (none, for an empty "entries")
  no_results,   // "; no results for "
  cannot_find,  // "; cannot find info on "
  exception,    // "; exception thrown while parsing response: "
};

class AnswerComposer {
 public:
  AnswerComposer(std::string name, rpc::ReplyLimits limits) : name(std::move(name)), limits(limits) {}
  // With the default limits.
  explicit AnswerComposer(std::string name) : AnswerComposer(std::move(name), reply_limits_of(Limits{})) {}
  // Composition keeps an iterator into the parsed reply: the object stays put.
  AnswerComposer(const AnswerComposer&) = delete;
  AnswerComposer& operator=(const AnswerComposer&) = delete;

  // Reads the owners reply (success flag and reply parts) and composes up to
  // the first entry that needs its address.
  void Start(bool success, const std::vector<std::string>& parts);

  // True while the current entry waits for its address.
  bool Waiting() const { return waiting; }
  // The record type to resolve for the current entry; none asks nothing of
  // the daemon and may be resumed with an empty address at once.
  VNSType PendingType() const { return type; }

  // Completes the current entry with its address (or none) and composes up to
  // the next entry that needs one.
  void Resume(const ResolvedAddress& address);

  // Ends composition with the exception line, after what was composed so far
  // (for an error raised while the caller asked for an address).
  void Fail(const std::exception& error);

  const std::string& Name() const { return name; }
  // Meaningful once Waiting() is false after Start.
  AnswerOutcome Outcome() const { return outcome; }
  // The answer so far; complete once Waiting() is false.
  std::string& Answer() { return answer; }
  // What the composer holds: the parsed reply (as rpc::held_bytes_of reckons
  // it) while its entries are walked, and the answer so far.
  std::size_t HeldBytes() const { return replyHeld + answer.capacity() + encryptedValue.capacity(); }

 private:
  bool StartPlain(bool success, const std::vector<std::string>& parts);
  void FailWith(const std::string& reason);
  void Done();
  void ComposeNext();
  void ComposeEntry(const nlohmann::json& entry);
  void ComposePlainEntry(const rpc::PlainEntry& entry);
  void AppendField(const std::string& key, const nlohmann::json& value);
  void AppendType(const nlohmann::json& value);
  void AppendTypeLine(std::optional<std::int32_t> code, std::string_view shown);
  // "; entry N for NAME" and its LF.
  void AppendEntryHeading();
  void AppendLine(std::string_view key, std::string_view text);

  std::string name;
  rpc::ReplyLimits limits;
  std::string answer;
  // The reply is walked either as a document or, in the daemon's plain
  // shape, as views into a copy of its text.
  nlohmann::json entries;
  nlohmann::json::const_iterator next;
  bool plain = false;
  std::string plainBody;
  std::vector<rpc::PlainEntry> plainEntries;
  std::size_t plainNext = 0;
  std::size_t replyHeld = 0;  // what the reply may hold, read either way
  std::uint32_t counter = 0;
  bool waiting = false;
  VNSType type = VNSType::none;
  std::string encryptedValue;
  AnswerOutcome outcome = AnswerOutcome::records;
};
