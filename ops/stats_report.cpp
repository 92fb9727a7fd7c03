#include "ops/stats_report.h"

#include <cstdio>

namespace {

std::string uptime_text(std::chrono::seconds uptime) {
  const long long total = uptime.count() < 0 ? 0 : static_cast<long long>(uptime.count());
  char text[48];
  std::snprintf(text, sizeof text, "%lldd %02lld:%02lld:%02lld", total / 86400, total / 3600 % 24, total / 60 % 60,
                total % 60);
  return text;
}

std::string n(std::uint64_t value) { return std::to_string(value); }

std::string answer_times(const LatencyHistogram& times) {
  if (times.Count() == 0) return "stats: answer time none yet";
  return "stats: answer time p50 " + duration_text(*times.Percentile(50)) + ", p99 " +
         duration_text(*times.Percentile(99)) + ", max " + duration_text(*times.Max());
}

std::string rdap_lines(const ServerStats& s) {
  const std::uint64_t all = s.rdapOk + s.rdapNotFound + s.rdapBadRequest + s.rdapOverRate + s.rdapUnavailable +
                            s.rdapBadGateway + s.rdapOther;
  std::string lines = "stats: rdap " + n(all) + ": 200 " + n(s.rdapOk) + ", 404 " + n(s.rdapNotFound) + ", 400 " +
                      n(s.rdapBadRequest) + ", 429 " + n(s.rdapOverRate) + ", 503 " + n(s.rdapUnavailable) + ", 502 " +
                      n(s.rdapBadGateway) + ", other " + n(s.rdapOther) + "\n";
  const LatencyHistogram& times = s.rdapAnswerTimes;
  if (times.Count() == 0) return lines + "stats: rdap answer time none yet";
  return lines + "stats: rdap answer time p50 " + duration_text(*times.Percentile(50)) + ", p99 " +
         duration_text(*times.Percentile(99)) + ", max " + duration_text(*times.Max());
}

std::string daemon_state(const util::LinkCounters& d) {
  return std::string("stats: daemon ") + (d.connected ? "connected" : "not connected") + ", reconnections " +
         n(d.reconnections) + ", replies too large " + n(d.oversizeReplies);
}

std::string daemon_requests(const util::LinkCounters& d) {
  return "stats: daemon requests sent " + n(d.sent) + "; failed: refused " + n(d.refused) + ", timed out " +
         n(d.timedOut) + ", no connection " + n(d.notConnected);
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds time) {
  const double ns = static_cast<double>(time.count() < 0 ? 0 : time.count());
  char text[48];
  // Milliseconds to the microsecond below 1 ms, then to three figures up to
  // where they would round to 1000; then seconds.
  if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
  } else if (ns < 999.5e6) {
    std::snprintf(text, sizeof text, "%.3g ms", ns / 1e6);
  } else if (ns < 999.5e9) {
    std::snprintf(text, sizeof text, "%.3g s", ns / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.0f s", ns / 1e9);
  }
  return text;
}

std::string stats_report(const StatsReportInput& input) {
  const ServerStats& s = input.server;
  const std::uint64_t answers =
      s.answersRecords + s.answersEmpty + s.answersNoResults + s.answersCannotFind + s.answersBusy + s.answersException;
  const std::uint64_t byClient = s.closedEmptyLine + s.closedLineTooLong + s.closedClientGone;
  const std::uint64_t byLimit = s.closedIdle + s.closedWriteLimit + s.closedEvicted + s.closedRefused;
  std::string memory = input.residentBytes ? n(*input.residentBytes / 1024) + " KiB" : std::string("unknown");

  std::string block;
  block += "stats: up " + uptime_text(input.uptime) + ", resident memory " + memory + "\n";
  block += "stats: connections accepted " + n(s.accepted) + ", open " + n(s.openNow) + ", most at once " +
           n(s.openMost) + "\n";
  block += "stats: queries " + n(s.queries) + ", over the rate " + n(s.queriesOverRate) + ", other form looked up " +
           n(s.otherFormAsked) + ", found " + n(s.otherFormShown) + "\n";
  block += "stats: answers " + n(answers) + ": records " + n(s.answersRecords) + ", no results " +
           n(s.answersNoResults) + ", cannot find info " + n(s.answersCannotFind) + ", exception " +
           n(s.answersException) + "\n";
  block += "stats: answers without records, the name known " + n(s.answersEmpty) + ", the name service busy " +
           n(s.answersBusy) + "\n";
  block += answer_times(s.answerTimes) + "\n";
  block += "stats: unanswered, the client's doing " + n(byClient) + ": empty line " + n(s.closedEmptyLine) +
           ", line too long " + n(s.closedLineTooLong) + ", client gone " + n(s.closedClientGone) + "\n";
  block += "stats: unanswered, over a limit " + n(byLimit) + ": idle " + n(s.closedIdle) + ", write limit " +
           n(s.closedWriteLimit) + ", evicted " + n(s.closedEvicted) + ", refused " + n(s.closedRefused) + "\n";
  block += daemon_state(input.daemon) + "\n";
  block += daemon_requests(input.daemon) + "\n";
  block += "stats: daemon requests resent " + n(input.daemon.resent) + "; failed: reply over the transport bound " +
           n(input.daemon.tooLarge) + "\n";
  block += "stats: daemon requests at once: limit " + n(input.share.limit) + ", in flight " + n(input.share.inFlight) +
           ", waiting their turn " + n(input.share.waiting);
  if (input.rdap) block += "\n" + rdap_lines(s);
  return block;
}
