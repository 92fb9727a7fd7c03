// check_request_head on heads as the library hands them over: what is
// refused, and the target routed for what is not.
#include "rdap/request_check.h"

#include <gtest/gtest.h>

namespace rdap {
namespace {

struct Case {
  const char* what;
  RequestHead head;
  bool ok;
  const char* target;  // ok: the origin-form target; else a word of why
};

RequestHead head(std::string_view target, std::vector<std::pair<std::string_view, std::string_view>> headers,
                 std::string_view version = "HTTP/1.1", bool cut = false) {
  return RequestHead{"GET", target, version, cut, std::move(headers)};
}

TEST(RequestCheck, Shapes) {
  const std::vector<Case> cases = {
      {"plain", head("/domain/abc.vorn", {{"Host", "x"}}), true, "/domain/abc.vorn"},
      {"HTTP/1.0 without Host", head("/help", {}, "HTTP/1.0"), true, "/help"},
      {"HTTP/1.1 without Host", head("/help", {}), false, "Host"},
      {"two Host", head("/help", {{"Host", "x"}, {"host", "y"}}), false, "Host"},
      {"two Content-Length", head("/help", {{"Host", "x"}, {"Content-Length", "0"}, {"content-length", "0"}}), false,
       "Content-Length"},
      {"Content-Length and Transfer-Encoding",
       head("/help", {{"Host", "x"}, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}), false,
       "Transfer-Encoding"},
      {"cut target", head("/domain/both.vorn", {{"Host", "x"}}, "HTTP/1.1", true), false, "NUL"},
      {"control byte in target", head("/domain/a\x01.vorn", {{"Host", "x"}}), false, "control"},
      {"space in target", head("/domain/a b", {{"Host", "x"}}), false, "control"},
      {"tab in a value", head("/help", {{"Host", "x"}, {"X-A", "a\tb"}}), true, "/help"},
      {"bytes over 0x7f in a value", head("/help", {{"Host", "x"}, {"X-A", "caf\xc3\xa9"}}), true, "/help"},
      {"escape in a value", head("/help", {{"Host", "x"}, {"X-A", "\x1b[2J"}}), false, "control"},
      {"space in a name", head("/help", {{"Host", "x"}, {"X-A ", "b"}}), false, "token"},
      {"empty name", head("/help", {{"Host", "x"}, {"", "b"}}), false, "token"},
      {"absolute form", head("http://x/domain/abc.vorn", {{"Host", "x"}}), true, "/domain/abc.vorn"},
      {"absolute form, https, port", head("HTTPS://x:443/help", {{"Host", "x"}}), true, "/help"},
      {"absolute form, empty path", head("http://x", {{"Host", "x"}}), true, "/"},
      {"absolute form, no authority", head("http:///help", {{"Host", "x"}}), false, "path"},
      {"another scheme is a path", head("ftp://x/help", {{"Host", "x"}}), true, "ftp://x/help"},
  };
  for (const Case& c : cases) {
    const HeadCheck got = check_request_head(c.head);
    EXPECT_EQ(got.ok, c.ok) << c.what;
    if (c.ok)
      EXPECT_EQ(got.target, c.target) << c.what;
    else
      EXPECT_NE(got.why.find(c.target), std::string::npos) << c.what << ": " << got.why;
  }
}

}  // namespace
}  // namespace rdap
