#include "limits/governor.h"

Governor::Governor(const Limits& limits, std::size_t firstReplyEstimate)
    : maxConnections(limits.maxConnections),
      maxRefused(limits.maxRefusedConnections),
      admission(limits.maxConnections, limits.maxConnectionsPerAddress),
      lineBudget(limits.maxPendingLineBytes),
      answerBudget(limits.maxPendingAnswerBytes),
      queue(limits.maxQueryBytes, firstReplyEstimate, limits.minReplyEstimate),
      requests(DaemonQueueOptions{limits.daemonConcurrencyFloor, limits.daemonConcurrencyCeiling,
                                  limits.daemonQueueWait, limits.daemonQueueSources}),
      queryRate(limits.queryRate, limits.queryBurst, limits.maxRateAddresses) {}

Governor::Entry Governor::Enter(Id id, const PeerAddress& peer, bool roomCanBeMade) {
  Entry entry{admission.Consider(peer, roomCanBeMade)};
  Standing standing = Standing::admitted;
  if (entry.door == Door::refuse_address || entry.door == Door::refuse_full) {
    entry.withLine = refusing < maxRefused;
    if (!entry.withLine) return entry;  // holds nothing: closed at once
    standing = Standing::refusing;
    ++refusing;
  } else {
    admission.Add(peer);
  }
  records.try_emplace(id, id, peer, standing);
  return entry;
}

void Governor::EnterLookup(Id id, const PeerAddress& peer) { records.try_emplace(id, id, peer, Standing::lookup); }

bool Governor::Admit(const PeerAddress& peer) {
  const Door door = admission.Consider(peer, false);
  if (door != Door::admit) return false;
  admission.Add(peer);
  return true;
}

const std::vector<Governor::Close>& Governor::HoldLine(Id id, std::size_t bytes) {
  lineCloses.clear();
  const auto found = records.find(id);
  if (found == records.end()) return lineCloses;
  Record& record = found->second;
  lineBudget.Change(record, record.line, bytes);
  const bool grew = bytes > record.line;
  record.line = bytes;
  while (grew && lineBudget.Over()) {
    const Id largest = lineBudget.Largest()->id;
    lineCloses.push_back({largest, Cause::line_budget});
    Leave(largest);
  }
  return lineCloses;
}

void Governor::HoldAnswer(Id id, std::size_t bytes) {
  const auto found = records.find(id);
  if (found == records.end()) return;
  Record& record = found->second;
  answerBudget.Change(record, record.answer, bytes);
  record.answer = bytes;
  if (bytes == 0) {
    queue.Release(id);
  } else {
    queue.Charge(id, bytes);
  }
}

bool Governor::TakeQueryToken(Id id, std::uint64_t now) {
  const auto found = records.find(id);
  return found != records.end() && queryRate.TryTake(found->second.peer, now);
}

Governor::Asking Governor::Request(Id id, RequestKind kind, Clock::time_point now) {
  const auto found = records.find(id);
  if (found == records.end()) return {Asked::drop};
  const auto reserve = [this](Id holder) { return queue.TryReserve(holder); };
  if (const auto sent = requests.SendNow(found->second.peer, kind, id, now, reserve)) return {Asked::go, *sent};
  return {Asked::wait, requests.Add(found->second.peer, kind, id, now)};
}

void Governor::Session(bool up, Clock::time_point now) {
  if (up) {
    requests.SessionUp(now);
  } else {
    requests.SessionDown(now);
  }
}

bool Governor::Charge(Id id, std::size_t bytes) {
  if (!records.contains(id)) return false;
  queue.Charge(id, bytes);
  return true;
}

void Governor::Delivered(Id id) {
  if (records.contains(id)) queue.Charge(id, 0);
}

void Governor::Leave(Id id) {
  const auto found = records.find(id);
  if (found == records.end()) return;
  Record& record = found->second;
  if (record.standing == Standing::admitted) admission.Remove(record.peer);
  if (record.standing == Standing::refusing) --refusing;
  lineBudget.Change(record, record.line, 0);
  answerBudget.Change(record, record.answer, 0);
  queue.Release(id);
  records.erase(found);
  for (const RequestId request : requests.CancelHolder(id)) dropped.push_back(request);
}

Governor::Decisions& Governor::Decide(Clock::time_point now) {
  decided.closes.clear();
  decided.sends.clear();
  decided.busy.clear();
  decided.dropped.clear();
  CloseLargest(answerBudget, Cause::answer_budget);
  while (queue.Over()) {
    const auto holder = queue.Largest();
    if (!holder) break;                // reservations alone: the replies they wait for will be charged
    if (!records.contains(*holder)) {  // not a connection's: cannot happen, but never loop on it
      queue.Release(*holder);
      continue;
    }
    Condemn(*holder, Cause::query_budget);
  }
  const auto reserve = [this](Id holder) { return queue.TryReserve(holder); };
  while (auto step = requests.Next(now, reserve)) {
    (step->what == Requests::Step::send ? decided.sends : decided.busy).push_back(step->id);
  }
  decided.dropped.swap(dropped);
  return decided;
}

void Governor::CloseLargest(ByteBudget<Record>& budget, Cause cause) {
  while (budget.Over()) {
    const Record* largest = budget.Largest();
    Condemn(largest->id, cause);
  }
}

void Governor::Condemn(Id id, Cause cause) {
  decided.closes.push_back({id, cause});
  Leave(id);
}
