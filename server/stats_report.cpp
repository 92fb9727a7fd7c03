#include "server/stats_report.h"

#include <cstdio>

namespace {

std::string uptime_text(std::chrono::seconds uptime) {
  // A negative uptime counts as zero. 93784 seconds gives 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3
  // minutes and 4 seconds: "1d 02:03:04".
  const long long total = uptime.count() < 0 ? 0 : static_cast<long long>(uptime.count());
  char text[48];
  std::snprintf(text, sizeof text, "%lldd %02lld:%02lld:%02lld", total / 86400, total / 3600 % 24, total / 60 % 60,
                total % 60);
  return text;
}

std::string n(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string stats_report(const StatsReportInput& input) {
  const ServerStats& s = input.server;
  const std::uint64_t answers = s.answersRecords + s.answersNoResults + s.answersCannotFind + s.answersException;
  const std::uint64_t unanswered = s.closedEmptyLine + s.closedLineTooLong + s.closedIdle + s.closedEvicted +
                                   s.closedRefused + s.closedWriteLimit + s.closedClientGone;
  const DaemonRequestCounts& d = input.daemon;
  std::string memory = input.residentBytes ? n(*input.residentBytes / 1024) + " KiB" : std::string("unknown");

  std::string block;
  block += "stats: up " + uptime_text(input.uptime) + "\n";
  block += "stats: queries " + n(s.queries) + ", over the rate " + n(s.queriesOverRate) + "\n";
  block += "stats: answers " + n(answers) + ": records " + n(s.answersRecords) + ", no results " +
           n(s.answersNoResults) + ", cannot find info " + n(s.answersCannotFind) + ", exception " +
           n(s.answersException) + "\n";
  block += "stats: closed without an answer " + n(unanswered) + ": empty line " + n(s.closedEmptyLine) +
           ", line too long " + n(s.closedLineTooLong) + ", idle " + n(s.closedIdle) + ", evicted " +
           n(s.closedEvicted) + ", refused " + n(s.closedRefused) + ", write limit " + n(s.closedWriteLimit) +
           ", client gone " + n(s.closedClientGone) + "\n";
  block += "stats: connections open " + n(s.openNow) + ", most at once " + n(s.openMost) + "\n";
  block += "stats: daemon requests sent " + n(d.sent) + ", failed " + n(d.failed) + ", timed out " +
           n(d.timedOut) + "\n";
  block += "stats: resident memory " + memory;
  return block;
}
