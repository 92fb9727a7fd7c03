#include "rdap/listen_address.h"

#include <gtest/gtest.h>

namespace rdap {
namespace {

TEST(SplitHostPort, ReadsHostsOfEveryForm) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    const char* port;
  } cases[] = {
      {"127.0.0.1:8043", "127.0.0.1", "8043"},
      {"[::]:80", "::", "80"},
      {"[::1]:8043", "::1", "8043"},
      {"localhost:http", "localhost", "http"},
      {"::1:80", nullptr, nullptr},
      {"8043", nullptr, nullptr},
      {":8043", nullptr, nullptr},
      {"host:", nullptr, nullptr},
      {"[]:80", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto split = split_host_port(c.text);
    ASSERT_EQ(split.Ok(), c.host != nullptr) << c.text;
    if (split.Ok()) {
      EXPECT_EQ(split.Value().host, c.host);
      EXPECT_EQ(split.Value().port, c.port);
    }
  }
}

TEST(PassedFdNamed, FindsTheSocketByItsName) {
  struct Case {
    const char* pid;
    const char* fds;
    const char* names;
    std::optional<int> want;
    bool ok;
  } cases[] = {
      {nullptr, nullptr, nullptr, std::nullopt, true},  // nothing passed
      {"41", "2", "whois:rdap", std::nullopt, true},    // another process's
      {"42", "2", "vorn-whoisd.socket:rdap", 4, true},  // the second of two
      {"42", "2", "rdap:vorn-whoisd.socket", 3, true},
      {"42", "1", "vorn-whoisd.socket", std::nullopt, true},  // WHOIS only
      {"42", "1", "rdap:rdap", 3, true},                      // names past the count are not ours
      {"42", "2", nullptr, std::nullopt, true},               // no names at all
      {"x", "1", "rdap", std::nullopt, false},
      {"42", "-1", "rdap", std::nullopt, false},
      {"42", nullptr, "rdap", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto got = passed_fd_named(c.pid, c.fds, c.names, 42, kSocketName);
    ASSERT_EQ(got.Ok(), c.ok) << (c.names ? c.names : "-");
    if (got.Ok()) {
      EXPECT_EQ(got.Value(), c.want) << (c.names ? c.names : "-");
    }
  }
}

}  // namespace
}  // namespace rdap
