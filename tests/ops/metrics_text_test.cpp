// The metrics' exposition text: the format an Accept header asks for, the
// families as each format names them (HELP and TYPE before every sample),
// the values taken from the right counters, and the histogram's buckets.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ops/metrics_text.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& each : lines_of(text))
    if (each == line) return true;
  return false;
}

MetricsSnapshot sample() {
  MetricsSnapshot m;
  m.server.answersRecords = 11;
  m.server.answersEmpty = 12;
  m.server.answersNoResults = 13;
  m.server.answersCannotFind = 14;
  m.server.answersException = 15;
  m.server.answersBusy = 16;
  m.server.queriesOverRate = 17;
  m.server.accepted = 100;
  m.server.closedRefused = 7;
  m.server.openNow = 3;
  m.server.rdapOk = 21;
  m.server.rdapOther = 2;
  m.server.rdapAccepted = 30;
  m.server.rdapRefused = 4;
  m.server.rdapOpenNow = 5;
  m.server.answerTimes.Record(50us);   // under the lowest edge
  m.server.answerTimes.Record(500us);  // between 0.1 ms and the next exported edge
  m.server.answerTimes.Record(1ms);
  m.server.answerTimes.Record(2min);  // over the highest edge
  m.daemon.sent = 40;
  m.daemon.resent = 1;
  m.daemon.timedOut = 2;
  m.daemon.tooLarge = 3;
  m.daemon.connected = true;
  m.share = {64, 9, 8};
  m.refusals.addressCap = 5;
  m.refusals.busy = 6;
  m.lineBudget = {100, 8388608};
  m.answerBudget = {200, 16777216};
  m.queryBudget = {300, 33554432};
  m.residentBytes = 12345678;
  m.startTimeSeconds = 1798934400;
  m.rdap = true;
  return m;
}

TEST(MetricsTextTest, FormatFromAccept) {
  const struct {
    const char* accept;
    MetricsFormat format;
  } cases[] = {
      {"", MetricsFormat::prometheus},
      {"*/*", MetricsFormat::prometheus},
      {"text/plain", MetricsFormat::prometheus},
      {"application/openmetrics-text", MetricsFormat::openmetrics},
      {"Application/OpenMetrics-Text; version=1.0.0", MetricsFormat::openmetrics},
      // What Prometheus itself sends.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       MetricsFormat::openmetrics},
      {"text/plain;version=0.0.4;q=1, application/openmetrics-text;q=0.5", MetricsFormat::prometheus},
      {"application/openmetrics-text;q=0", MetricsFormat::prometheus},
      {"application/openmetrics-text;q=nonsense", MetricsFormat::prometheus},
      {"text/*;q=0.2, application/*", MetricsFormat::openmetrics},
      {"application/openmetrics-text;q=0.9, */*", MetricsFormat::prometheus},  // the tie goes to the text format
      {"application/json", MetricsFormat::prometheus},
  };
  for (const auto& c : cases) EXPECT_EQ(metrics_format_for(c.accept), c.format) << c.accept;
  EXPECT_EQ(metrics_content_type(MetricsFormat::prometheus), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(metrics_content_type(MetricsFormat::openmetrics),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

// Every sample follows the HELP and TYPE of its family, each family is
// described once, names carry the prefix, and counters are named as each
// format wants them.
TEST(MetricsTextTest, EveryFamilyDescribedOnceBeforeItsSamples) {
  for (const MetricsFormat format : {MetricsFormat::prometheus, MetricsFormat::openmetrics}) {
    const std::string text = metrics_text(sample(), format);
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    std::string current;
    std::size_t samples = 0;
    const std::vector<std::string> lines = lines_of(text);
    for (const std::string& line : lines) {
      if (line == "# EOF") continue;
      std::istringstream in(line);
      std::string first, keyword, name, type;
      in >> first;
      if (first == "#") {
        in >> keyword >> name;
        EXPECT_EQ(name.rfind("vorn_whoisd_", 0), 0u) << line;
        if (keyword == "HELP") {
          EXPECT_TRUE(helped.insert(name).second) << line;
          current = name;
        } else {
          ASSERT_EQ(keyword, "TYPE") << line;
          in >> type;
          EXPECT_EQ(name, current) << "TYPE after the HELP of its family: " << line;
          EXPECT_TRUE(types.emplace(name, type).second) << line;
          const bool totalInName = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
          if (type == "counter") {
            EXPECT_EQ(totalInName, format == MetricsFormat::prometheus) << line;
          }
        }
        continue;
      }
      ++samples;
      ASSERT_FALSE(current.empty()) << line;
      EXPECT_EQ(first.rfind(current, 0), 0u) << "sample outside its family: " << line;
      if (types[current] == "counter") {
        EXPECT_NE(first.find("_total"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(types.size(), helped.size());
    EXPECT_GE(types.size(), 20u);
    EXPECT_GT(samples, 50u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines.back() == "# EOF", format == MetricsFormat::openmetrics);
  }
}

TEST(MetricsTextTest, ValuesComeFromTheirCounters) {
  const std::string text = metrics_text(sample(), MetricsFormat::prometheus);
  for (const char* line : {
           "vorn_whoisd_whois_queries_total{outcome=\"records\"} 11",
           "vorn_whoisd_whois_queries_total{outcome=\"no_records\"} 12",
           "vorn_whoisd_whois_queries_total{outcome=\"unknown\"} 13",
           "vorn_whoisd_whois_queries_total{outcome=\"failed\"} 14",
           "vorn_whoisd_whois_queries_total{outcome=\"bad_reply\"} 15",
           "vorn_whoisd_whois_queries_total{outcome=\"busy\"} 16",
           "vorn_whoisd_whois_queries_total{outcome=\"refused\"} 17",
           "vorn_whoisd_refusals_total{cause=\"address_cap\"} 5",
           "vorn_whoisd_refusals_total{cause=\"busy\"} 6",
           "vorn_whoisd_connections_accepted_total{front=\"whois\"} 100",
           "vorn_whoisd_connections_accepted_total{front=\"rdap\"} 30",
           "vorn_whoisd_connections_refused_total{front=\"whois\"} 7",
           "vorn_whoisd_connections_refused_total{front=\"rdap\"} 4",
           "vorn_whoisd_connections_open{front=\"whois\"} 3",
           "vorn_whoisd_connections_open{front=\"rdap\"} 5",
           "vorn_whoisd_daemon_requests_sent_total 40",
           "vorn_whoisd_daemon_requests_resent_total 1",
           "vorn_whoisd_daemon_requests_failed_total{cause=\"timed_out\"} 2",
           "vorn_whoisd_daemon_requests_failed_total{cause=\"too_large\"} 3",
           "vorn_whoisd_daemon_connected 1",
           "vorn_whoisd_daemon_concurrency_limit 64",
           "vorn_whoisd_daemon_requests_in_flight 9",
           "vorn_whoisd_daemon_requests_waiting 8",
           "vorn_whoisd_rdap_answers_total{code=\"200\"} 21",
           "vorn_whoisd_rdap_answers_total{code=\"other\"} 2",
           "vorn_whoisd_budget_held_bytes{budget=\"line\"} 100",
           "vorn_whoisd_budget_held_bytes{budget=\"query\"} 300",
           "vorn_whoisd_budget_limit_bytes{budget=\"answer\"} 16777216",
           "vorn_whoisd_resident_memory_bytes 12345678",
           "vorn_whoisd_start_time_seconds 1798934400",
       })
    EXPECT_TRUE(has_line(text, line)) << line;
}

TEST(MetricsTextTest, HistogramIsCumulativeWithExactSum) {
  const std::string text = metrics_text(sample(), MetricsFormat::prometheus);
  const std::string bucket = "vorn_whoisd_answer_duration_seconds_bucket{front=\"whois\",le=\"";
  EXPECT_TRUE(has_line(text, bucket + "0.0001\"} 1"));
  EXPECT_TRUE(has_line(text, bucket + "60\"} 3"));
  EXPECT_TRUE(has_line(text, bucket + "+Inf\"} 4"));
  EXPECT_TRUE(has_line(text, "vorn_whoisd_answer_duration_seconds_sum{front=\"whois\"} 120.00155"));
  EXPECT_TRUE(has_line(text, "vorn_whoisd_answer_duration_seconds_count{front=\"whois\"} 4"));
  EXPECT_TRUE(has_line(text, "vorn_whoisd_answer_duration_seconds_count{front=\"rdap\"} 0"));
  // Edges rise, and so do the counts under them.
  double lastEdge = -1;
  long lastCount = -1;
  std::size_t buckets = 0;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(bucket, 0) != 0 || line.find("+Inf") != std::string::npos) continue;
    const double edge = std::stod(line.substr(bucket.size()));
    const long count = std::stol(line.substr(line.rfind(' ') + 1));
    EXPECT_GT(edge, lastEdge) << line;
    EXPECT_GE(count, lastCount) << line;
    lastEdge = edge;
    lastCount = count;
    ++buckets;
  }
  EXPECT_EQ(buckets, 22u);
}

// Without the HTTP front end its series are left out; an unreadable
// resident memory leaves out its gauge rather than showing 0.
TEST(MetricsTextTest, LeavesOutWhatIsNotThere) {
  MetricsSnapshot m = sample();
  m.rdap = false;
  m.residentBytes.reset();
  m.daemon.connected = false;
  const std::string text = metrics_text(m, MetricsFormat::openmetrics);
  EXPECT_EQ(text.find("rdap"), std::string::npos);
  EXPECT_EQ(text.find("resident"), std::string::npos);
  EXPECT_TRUE(has_line(text, "vorn_whoisd_daemon_connected 0"));
  EXPECT_TRUE(has_line(text, "# TYPE vorn_whoisd_whois_queries counter"));
  EXPECT_TRUE(has_line(text, "vorn_whoisd_whois_queries_total{outcome=\"records\"} 11"));
  EXPECT_TRUE(has_line(text, "vorn_whoisd_connections_open{front=\"whois\"} 3"));
}

}  // namespace
