#pragma once
// The server's figures as monitoring systems read them: the Prometheus text
// exposition format (0.0.4), or OpenMetrics 1.0 when the scraper asks for it.
// Every family is named vorn_whoisd_..., counters end in _total, times are
// in seconds and memory in bytes, and each family has its HELP and TYPE.
// Pure: the caller gathers a snapshot on the loop thread (which owns the
// counters) and serves the text; docs/metrics.md lists every family.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ops/stats.h"
#include "ops/stats_report.h"
#include "util/link_counters.h"

struct MetricsSnapshot {
  ServerStats server;
  util::LinkCounters daemon;
  DaemonShare share;

  // Connections and queries refused or closed to protect the rest, since
  // start, by cause (as the "load:" line counts them).
  struct Refusals {
    std::uint64_t addressCap = 0;     // its address was at its cap
    std::uint64_t connectionCap = 0;  // the server was at its cap with nothing to evict
    std::uint64_t evicted = 0;        // closed to make room for a newer connection
    std::uint64_t lineBudget = 0;
    std::uint64_t answerBudget = 0;
    std::uint64_t queryBudget = 0;
    std::uint64_t rate = 0;  // a query over its address's rate
    std::uint64_t busy = 0;  // a daemon request that waited past its bound
  } refusals;

  // What a shared budget holds now, and its limit.
  struct Budget {
    std::uint64_t held = 0;
    std::uint64_t limit = 0;
  };
  Budget lineBudget;
  Budget answerBudget;
  Budget queryBudget;

  std::optional<std::uint64_t> residentBytes;  // none when it cannot be read
  double startTimeSeconds = 0;                 // since the Unix epoch
  bool rdap = false;                           // the HTTP front end serves: its series are shown
};

enum class MetricsFormat { prometheus, openmetrics };

// The format a scrape's Accept header asks for: OpenMetrics when it names
// application/openmetrics-text with a quality above that of text/plain (or
// of a wildcard that covers it), else the Prometheus text format. An absent
// or empty header is the text format.
MetricsFormat metrics_format_for(std::string_view accept);

// The Content-Type of an answer in `format`.
std::string_view metrics_content_type(MetricsFormat format);

// The exposition of `snapshot`, every line ended by LF (OpenMetrics: and
// "# EOF" last).
std::string metrics_text(const MetricsSnapshot& snapshot, MetricsFormat format);
