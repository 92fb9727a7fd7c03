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

void PendingTable::Add(Request request) {
  entries.push_back(Entry{std::move(request), true});
  ++waiting;
}

bool PendingTable::Take(std::uint64_t tag, Request& request) {
  if (tag < firstTag || tag - firstTag >= entries.size()) return false;
  Entry& entry = entries[tag - firstTag];
  if (!entry.waiting) return false;
  request = std::move(entry.request);
  entry.waiting = false;
  --waiting;
  DropAnswered();
  return true;
}

void PendingTable::Expire(Clock::time_point now, std::vector<Completion>& done) {
  while (!entries.empty() && entries.front().request.deadline <= now) {
    Entry& entry = entries.front();
    if (entry.waiting) {
      done.push_back(failure(std::move(entry.request.callback), Ending::time_out));
      --waiting;
    }
    entries.pop_front();
    ++firstTag;
  }
  DropAnswered();
}

std::vector<Request> PendingTable::TakeAll() {
  std::vector<Request> taken;
  taken.reserve(waiting);
  for (Entry& entry : entries)
    if (entry.waiting) taken.push_back(std::move(entry.request));
  firstTag += entries.size();
  entries.clear();
  waiting = 0;
  return taken;
}

void PendingTable::FailAll(std::vector<Completion>& done, Ending why) {
  for (Request& request : TakeAll()) done.push_back(failure(std::move(request.callback), why));
}

std::optional<Clock::time_point> PendingTable::NextDeadline() const {
  if (entries.empty()) return std::nullopt;
  return entries.front().request.deadline;
}

void PendingTable::DropAnswered() {
  while (!entries.empty() && !entries.front().waiting) {
    entries.pop_front();
    ++firstTag;
  }
}

}  // namespace kelnmq
