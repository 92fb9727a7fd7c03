#include "kelnmq/completion.h"

namespace kelnmq {

namespace {

const char* why_text(Ending ending) {
  switch (ending) {
    case Ending::refused:
      return "refused by the daemon";
    case Ending::time_out:
      return "no reply in time";
    case Ending::not_connected:
      return "no connection to the daemon";
    case Ending::lost_twice:
      return "lost with two sessions";
    case Ending::too_large:
      return "reply over the transport bound";
    case Ending::shutdown:
      return "link closed";
    case Ending::reply:
    case Ending::connection_event:
      break;
  }
  return "";
}

}  // namespace

Reply outcome_of(Completion& job) {
  if (job.ending == Ending::reply) return std::move(job.parts);
  std::string reason = job.reason.empty() ? why_text(job.ending) : std::move(job.reason);
  const util::Kind kind = job.ending == Ending::too_large ? util::Kind::too_large : util::Kind::unavailable;
  return util::Fail(kind, std::move(reason));
}

}  // namespace kelnmq
