/*
 * Keeps the unanswered requests of one connection in tag order. Each entry popped moves firstTag
 * up by one, so tags are not reused and positions stay in step with them.
 */
#include "kelnmq/pending_table.h"

#include <cstring>

namespace kelnmq {

std::string encode_tag(std::uint64_t tag) {
  std::string bytes(sizeof tag, '\0');
  // The machine's own byte order, which decode_tag reads back the same way.
  std::memcpy(bytes.data(), &tag, sizeof tag);
  return bytes;
}

std::uint64_t decode_tag(std::string_view bytes) {
  std::uint64_t tag = 0;
  if (bytes.size() == sizeof tag) std::memcpy(&tag, bytes.data(), sizeof tag);
  return tag;
}

void PendingTable::Add(ReplyCallback callback, Clock::time_point deadline) {
  entries.push_back(Entry{std::move(callback), deadline, true});
  ++waiting;
}

bool PendingTable::Take(std::uint64_t tag, ReplyCallback& callback) {
  // With firstTag 5 and three entries, tags 5 to 7 pass while 4 and 8 do not. Zero from decode_tag
  // fails too, as firstTag starts at 1.
  if (tag < firstTag || tag - firstTag >= entries.size()) return false;
  Entry& entry = entries[tag - firstTag];
  // A second reply to a tag whose entry is still held as a hole ends here.
  if (!entry.waiting) return false;
  callback = std::move(entry.callback);
  entry.waiting = false;
  --waiting;
  DropAnswered();
  return true;
}

void PendingTable::Expire(Clock::time_point now, std::vector<Completion>& done) {
  while (!entries.empty() && entries.front().deadline <= now) {
    Entry& entry = entries.front();
    if (entry.waiting) {
      done.push_back(failure(std::move(entry.callback), Ending::time_out));
      --waiting;
    }
    entries.pop_front();
    ++firstTag;
  }
  // The new front may be an answered hole, whose deadline NextDeadline would otherwise report.
  DropAnswered();
}

void PendingTable::FailAll(std::vector<Completion>& done, Ending why) {
  for (Entry& entry : entries)
    if (entry.waiting) done.push_back(failure(std::move(entry.callback), why));
  // Moves past the failed tags, so a late reply to one finds nothing.
  firstTag += entries.size();
  entries.clear();
  waiting = 0;
}

std::optional<Clock::time_point> PendingTable::NextDeadline() const {
  if (entries.empty()) return std::nullopt;
  return entries.front().deadline;
}

void PendingTable::DropAnswered() {
  while (!entries.empty() && !entries.front().waiting) {
    entries.pop_front();
    ++firstTag;
  }
}

}  // namespace kelnmq
