#include "ops/metrics_text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// --- Accept ------------------------------------------------------------------

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One media range of an Accept header: its type and its quality (1 unless
// a q parameter says otherwise; one that cannot be read counts as 0).
struct MediaRange {
  std::string_view type;
  double quality = 1;
};

MediaRange media_range(std::string_view text) {
  MediaRange range;
  const std::size_t semicolon = text.find(';');
  range.type = trimmed(text.substr(0, semicolon));
  while (semicolon != std::string_view::npos && !text.empty()) {
    text.remove_prefix(std::min(text.find(';'), text.size()));
    if (text.empty()) break;
    text.remove_prefix(1);
    const std::string_view parameter = trimmed(text.substr(0, text.find(';')));
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
      const std::string value(parameter.substr(2));
      char* end = nullptr;
      range.quality = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || range.quality < 0 || range.quality > 1) range.quality = 0;
    }
  }
  return range;
}

// The quality `accept` gives `type` ("a/b"): that of the most specific
// range matching it (a/b, then a/*, then */*); 0 when none does.
double quality_of(std::string_view accept, std::string_view type) {
  const std::string_view major = type.substr(0, type.find('/') + 1);
  int best = -1;  // 2: exact, 1: a/*, 0: */*
  double quality = 0;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const MediaRange range = media_range(accept.substr(0, comma));
    accept.remove_prefix(comma == std::string_view::npos ? accept.size() : comma + 1);
    int specificity = -1;
    if (same_ignoring_case(range.type, type)) {
      specificity = 2;
    } else if (range.type.size() == major.size() + 1 && same_ignoring_case(range.type.substr(0, major.size()), major) &&
               range.type.back() == '*') {
      specificity = 1;
    } else if (range.type == "*/*") {
      specificity = 0;
    }
    if (specificity > best || (specificity == best && specificity >= 0 && range.quality > quality)) {
      best = specificity;
      quality = range.quality;
    }
  }
  return quality;
}

// --- the exposition ------------------------------------------------------------

// Seconds from whole nanoseconds, exactly, without trailing zeros: "0.0001",
// "60", "1.5".
std::string seconds_text(std::chrono::nanoseconds time) {
  const std::int64_t ns = time.count();
  std::string text = std::to_string(ns / 1000000000);
  std::string fraction = std::to_string(1000000000 + ns % 1000000000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::string number_text(double value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.17g", value);
  return buffer.data();
}

struct Labelled {
  std::string_view label;  // the label's value
  std::uint64_t value;
};

class Exposition {
 public:
  explicit Exposition(MetricsFormat format) : format(format) {}

  void Counter(std::string_view name, std::string_view help, std::uint64_t value) {
    Head(name, "counter", help);
    Line(name, "_total", {}, std::to_string(value));
  }
  void Counter(std::string_view name, std::string_view help, std::string_view label,
               const std::vector<Labelled>& rows) {
    Head(name, "counter", help);
    for (const Labelled& row : rows) Line(name, "_total", Label(label, row.label), std::to_string(row.value));
  }
  void Gauge(std::string_view name, std::string_view help, const std::string& value) {
    Head(name, "gauge", help);
    Line(name, "", {}, value);
  }
  void Gauge(std::string_view name, std::string_view help, std::string_view label, const std::vector<Labelled>& rows) {
    Head(name, "gauge", help);
    for (const Labelled& row : rows) Line(name, "", Label(label, row.label), std::to_string(row.value));
  }
  // Cumulative buckets at every third edge of the histogram (about 1.9
  // times apart, from 0.1 ms to 60 s), then +Inf, the sum and the count.
  void Histogram(std::string_view name, std::string_view help, std::string_view label,
                 std::initializer_list<std::pair<std::string_view, const LatencyHistogram*>> rows) {
    Head(name, "histogram", help);
    for (const auto& [value, histogram] : rows) {
      const std::string own = Label(label, value);
      std::uint64_t below = 0;
      for (std::size_t bucket = 0; bucket + 1 < LatencyHistogram::kBuckets; ++bucket) {
        below += histogram->CountIn(bucket);
        if (bucket % 3 != 0 && bucket + 2 != LatencyHistogram::kBuckets) continue;
        const std::string le = "le=\"" + seconds_text(*LatencyHistogram::UpperEdge(bucket)) + "\"";
        Line(name, "_bucket", own + "," + le, std::to_string(below));
      }
      Line(name, "_bucket", own + ",le=\"+Inf\"", std::to_string(histogram->Count()));
      Line(name, "_sum", own, seconds_text(histogram->Sum()));
      Line(name, "_count", own, std::to_string(histogram->Count()));
    }
  }

  std::string Finish() {
    if (format == MetricsFormat::openmetrics) text += "# EOF\n";
    return std::move(text);
  }

 private:
  static std::string Label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + std::string(value) + "\"";
  }
  // The text format names a counter's family with its _total; OpenMetrics without.
  void Head(std::string_view name, std::string_view type, std::string_view help) {
    std::string family(name);
    if (type == "counter" && format == MetricsFormat::prometheus) family += "_total";
    text += "# HELP " + family + " " + std::string(help) + "\n";
    text += "# TYPE " + family + " " + std::string(type) + "\n";
  }
  void Line(std::string_view name, std::string_view suffix, const std::string& labels, const std::string& value) {
    text.append(name).append(suffix);
    if (!labels.empty()) text += "{" + labels + "}";
    text += " " + value + "\n";
  }

  MetricsFormat format;
  std::string text;
};

void queries(Exposition& out, const ServerStats& s, const MetricsSnapshot::Refusals& r) {
  out.Counter("vorn_whoisd_whois_queries", "WHOIS queries answered since start, by outcome.", "outcome",
              {{"records", s.answersRecords},
               {"no_records", s.answersEmpty},
               {"unknown", s.answersNoResults},
               {"failed", s.answersCannotFind},
               {"bad_reply", s.answersException},
               {"busy", s.answersBusy},
               {"refused", s.queriesOverRate}});
  out.Counter("vorn_whoisd_refusals",
              "Connections and queries refused or closed to protect the rest since start, by cause.", "cause",
              {{"address_cap", r.addressCap},
               {"connection_cap", r.connectionCap},
               {"evicted", r.evicted},
               {"line_budget", r.lineBudget},
               {"answer_budget", r.answerBudget},
               {"query_budget", r.queryBudget},
               {"rate", r.rate},
               {"busy", r.busy}});
  out.Counter("vorn_whoisd_whois_unanswered_closes",
              "WHOIS connections closed without an answer since start, by cause.", "cause",
              {{"empty_line", s.closedEmptyLine},
               {"line_too_long", s.closedLineTooLong},
               {"idle", s.closedIdle},
               {"evicted", s.closedEvicted},
               {"refused", s.closedRefused},
               {"write_limit", s.closedWriteLimit},
               {"client_gone", s.closedClientGone}});
}

void connections(Exposition& out, const MetricsSnapshot& m) {
  const ServerStats& s = m.server;
  const auto fronts = [&m](std::uint64_t whois, std::uint64_t rdap) {
    std::vector<Labelled> rows{{"whois", whois}};
    if (m.rdap) rows.push_back({"rdap", rdap});
    return rows;
  };
  out.Counter("vorn_whoisd_connections_accepted",
              "Client connections accepted since start, the refused ones too, by front end.", "front",
              fronts(s.accepted, s.rdapAccepted));
  out.Counter("vorn_whoisd_connections_refused", "Client connections refused at a cap since start, by front end.",
              "front", fronts(s.closedRefused, s.rdapRefused));
  out.Gauge("vorn_whoisd_connections_open", "Client connections open now, by front end.", "front",
            fronts(s.openNow, s.rdapOpenNow));
}

void daemon(Exposition& out, const MetricsSnapshot& m) {
  const util::LinkCounters& d = m.daemon;
  out.Counter("vorn_whoisd_daemon_requests_sent", "Requests written to the daemon since start (the first time).",
              d.sent);
  out.Counter("vorn_whoisd_daemon_requests_resent",
              "Requests written to the daemon a second time, on a new session, since start.", d.resent);
  out.Counter("vorn_whoisd_daemon_requests_failed", "Daemon requests failed since start, by cause.", "cause",
              {{"timed_out", d.timedOut},
               {"refused", d.refused},
               {"not_connected", d.notConnected},
               {"too_large", d.tooLarge}});
  out.Counter("vorn_whoisd_daemon_reconnections", "Connections to the daemon made again after a loss since start.",
              d.reconnections);
  out.Gauge("vorn_whoisd_daemon_connected", "1 while the daemon is connected, else 0.", d.connected ? "1" : "0");
  out.Gauge("vorn_whoisd_daemon_concurrency_limit",
            "Requests the daemon may be given at once now (found from its reply times).",
            std::to_string(m.share.limit));
  out.Gauge("vorn_whoisd_daemon_requests_in_flight", "Requests the daemon holds now.",
            std::to_string(m.share.inFlight));
  out.Gauge("vorn_whoisd_daemon_requests_waiting", "Daemon requests waiting for their turn now.",
            std::to_string(m.share.waiting));
}

void memory(Exposition& out, const MetricsSnapshot& m) {
  out.Gauge("vorn_whoisd_budget_held_bytes", "Bytes each shared budget holds now.", "budget",
            {{"line", m.lineBudget.held}, {"answer", m.answerBudget.held}, {"query", m.queryBudget.held}});
  out.Gauge("vorn_whoisd_budget_limit_bytes", "The limit of each shared budget, in bytes.", "budget",
            {{"line", m.lineBudget.limit}, {"answer", m.answerBudget.limit}, {"query", m.queryBudget.limit}});
  if (m.residentBytes) {
    out.Gauge("vorn_whoisd_resident_memory_bytes", "Resident memory of the process now.",
              std::to_string(*m.residentBytes));
  }
  out.Gauge("vorn_whoisd_start_time_seconds", "When the server started, in seconds since the Unix epoch.",
            number_text(m.startTimeSeconds));
}

void rdap(Exposition& out, const ServerStats& s) {
  out.Counter("vorn_whoisd_rdap_answers", "HTTP requests answered since start, by status (other: 405, 414, 431).",
              "code",
              {{"200", s.rdapOk},
               {"400", s.rdapBadRequest},
               {"404", s.rdapNotFound},
               {"429", s.rdapOverRate},
               {"502", s.rdapBadGateway},
               {"503", s.rdapUnavailable},
               {"other", s.rdapOther}});
}

}  // namespace

MetricsFormat metrics_format_for(std::string_view accept) {
  const double open = quality_of(accept, "application/openmetrics-text");
  const double text = quality_of(accept, "text/plain");
  return open > 0 && open > text ? MetricsFormat::openmetrics : MetricsFormat::prometheus;
}

std::string_view metrics_content_type(MetricsFormat format) {
  return format == MetricsFormat::openmetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                              : "text/plain; version=0.0.4; charset=utf-8";
}

std::string metrics_text(const MetricsSnapshot& snapshot, MetricsFormat format) {
  Exposition out(format);
  queries(out, snapshot.server, snapshot.refusals);
  connections(out, snapshot);
  daemon(out, snapshot);
  if (snapshot.rdap) rdap(out, snapshot.server);
  memory(out, snapshot);
  const ServerStats& s = snapshot.server;
  const char* help = "Answer time, from the request in to the last of its answer handed over, by front end.";
  if (snapshot.rdap) {
    out.Histogram("vorn_whoisd_answer_duration_seconds", help, "front",
                  {{"whois", &s.answerTimes}, {"rdap", &s.rdapAnswerTimes}});
  } else {
    out.Histogram("vorn_whoisd_answer_duration_seconds", help, "front", {{"whois", &s.answerTimes}});
  }
  return out.Finish();
}
