#pragma once
// Composes the plain-text answer to one owners reply. Pure: no sockets, no
// threads. Composition walks the reply's entries in order and pauses at each
// entry until its address is known, so the caller can resolve it without
// blocking a thread:
//
//   AnswerComposer c(name);
//   c.start(success, parts);
//   while (c.waiting()) c.resume(resolve(c.pending_type()));   // or later, from a callback
//   send(c.answer());
//
// Answer lines end with LF. The three status lines ("; cannot find info on ",
// "; no results for ", "; exception thrown while parsing response: ") end
// the answer and carry no line end.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/decrypt_value.h"
#include "vns/vns_type.h"

class AnswerComposer {
 public:
  explicit AnswerComposer(std::string name) : name_(std::move(name)) {}
  // Composition keeps an iterator into the parsed reply: the object stays put.
  AnswerComposer(const AnswerComposer&) = delete;
  AnswerComposer& operator=(const AnswerComposer&) = delete;

  // Reads the owners reply (success flag and reply parts) and composes up to
  // the first entry that needs its address.
  void start(bool success, const std::vector<std::string>& parts);

  // True while the current entry waits for its address.
  bool waiting() const { return waiting_; }
  // The record type to resolve for the current entry; none asks nothing of
  // the daemon and may be resumed with an empty address at once.
  VNSType pending_type() const { return type_; }

  // Completes the current entry with its address (or none) and composes up to
  // the next entry that needs one.
  void resume(const ResolvedAddress& address);

  // Ends composition with the exception line, after what was composed so far
  // (for an error raised while the caller asked for an address).
  void fail(const std::exception& error);

  const std::string& name() const { return name_; }
  // The answer so far; complete once waiting() is false.
  std::string& answer() { return answer_; }

 private:
  void compose_next();
  void compose_entry(const nlohmann::json& entry);
  void append_field(const std::string& key, const nlohmann::json& value);
  void append_type(const nlohmann::json& value);

  std::string name_;
  std::string answer_;
  nlohmann::json entries_;
  nlohmann::json::const_iterator next_;
  std::uint32_t counter_ = 0;
  bool waiting_ = false;
  VNSType type_ = VNSType::none;
  std::string encrypted_value_;
};
