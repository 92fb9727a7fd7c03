#include "rdap/route.h"

#include <gtest/gtest.h>

namespace rdap {
namespace {

constexpr std::size_t kMaxPath = 64;

struct RouteCase {
  const char* method;
  std::string path;
  RouteKind kind;
  std::string name;
};

class RouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, Routes) {
  const RouteCase& c = GetParam();
  const Route route = route_request(c.method, c.path, kMaxPath);
  EXPECT_EQ(route.kind, c.kind) << c.method << " " << c.path;
  EXPECT_EQ(route.name, c.name);
  if (route.kind == RouteKind::bad_request) {
    EXPECT_FALSE(route.why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RouteTest,
    testing::Values(RouteCase{"GET", "/", RouteKind::page, ""}, RouteCase{"HEAD", "/", RouteKind::page, ""},
                    RouteCase{"GET", "/help", RouteKind::help, ""}, RouteCase{"GET", "/page.js", RouteKind::script, ""},
                    RouteCase{"GET", "/page.css", RouteKind::style, ""},
                    RouteCase{"GET", "/bootstrap/dns.json", RouteKind::bootstrap, ""},
                    RouteCase{"GET", "/.well-known/rdap-bootstrap.json", RouteKind::not_found, ""},
                    // One trailing dot is taken off, one time only.
                    RouteCase{"GET", "/domain/abc.vorn.", RouteKind::domain, "abc.vorn"},
                    RouteCase{"GET", "/domain/abc.vorn%2E", RouteKind::domain, "abc.vorn"},
                    RouteCase{"GET", "/domain/abc.vorn..", RouteKind::domain, "abc.vorn."},
                    RouteCase{"GET", "/domain/.", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/abc.vorn", RouteKind::domain, "abc.vorn"},
                    RouteCase{"HEAD", "/domain/abc.vorn", RouteKind::domain, "abc.vorn"},
                    // Exact bytes: no case folding, '+' is not a space in a path.
                    RouteCase{"GET", "/domain/ABC.vorn", RouteKind::domain, "ABC.vorn"},
                    RouteCase{"GET", "/domain/a+b", RouteKind::domain, "a+b"},
                    RouteCase{"GET", "/domain/b%C3%BCcher.vorn", RouteKind::domain,
                              "b\xc3\xbc"
                              "cher.vorn"},
                    RouteCase{"GET", "/domain/b%c3%bccher.vorn", RouteKind::domain,
                              "b\xc3\xbc"
                              "cher.vorn"},
                    RouteCase{"GET",
                              "/domain/b\xc3\xbc"
                              "cher.vorn",
                              RouteKind::domain,
                              "b\xc3\xbc"
                              "cher.vorn"},
                    RouteCase{"GET", "/domain/xn--bcher-kva.vorn", RouteKind::domain, "xn--bcher-kva.vorn"},
                    // Names that cannot be one.
                    RouteCase{"GET", "/domain/", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/a%00b", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/a%2Fb", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/a%0Ab", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/%FF", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/%C0%AF", RouteKind::bad_request, ""},     // overlong '/'
                    RouteCase{"GET", "/domain/%ED%A0%80", RouteKind::bad_request, ""},  // a surrogate
                    RouteCase{"GET", "/domain/abc%", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/abc%4", RouteKind::bad_request, ""},
                    RouteCase{"GET", "/domain/abc%zz", RouteKind::bad_request, ""},
                    // Not ours.
                    RouteCase{"GET", "/domain/a/b", RouteKind::not_found, ""},
                    RouteCase{"GET", "/ip/127.0.0.1", RouteKind::not_found, ""},
                    RouteCase{"GET", "/helpme", RouteKind::not_found, ""},
                    RouteCase{"GET", "", RouteKind::not_found, ""},
                    // Methods, then the path's bound (exactly at it still routes).
                    RouteCase{"POST", "/domain/abc.vorn", RouteKind::method_not_allowed, ""},
                    RouteCase{"OPTIONS", "/", RouteKind::method_not_allowed, ""},
                    RouteCase{"get", "/", RouteKind::method_not_allowed, ""},
                    RouteCase{"GET", "/domain/" + std::string(kMaxPath - 8, 'a'), RouteKind::domain,
                              std::string(kMaxPath - 8, 'a')},
                    RouteCase{"GET", "/domain/" + std::string(kMaxPath - 7, 'a'), RouteKind::uri_too_long, ""}));

TEST(PercentDecode, DecodesAndRefuses) {
  EXPECT_EQ(percent_decode("a%20b%7e"), "a b~");
  EXPECT_EQ(percent_decode(""), "");
  EXPECT_EQ(percent_decode("%41%4a%4A"), "AJJ");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%g0"));
  EXPECT_FALSE(percent_decode("ab%"));
}

TEST(Utf8, AcceptsWellFormedOnly) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("plain"));
  EXPECT_TRUE(is_utf8("\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"));  // ü € 😀
  EXPECT_TRUE(is_utf8("\xf4\x8f\xbf\xbf"));                      // U+10FFFF
  EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));                     // past U+10FFFF
  EXPECT_FALSE(is_utf8("\xc3"));                                 // cut short
  EXPECT_FALSE(is_utf8("\xe0\x80\xaf"));                         // overlong
  EXPECT_FALSE(is_utf8("\x80"));
  EXPECT_FALSE(is_utf8("\xc3\x28"));
}

}  // namespace
}  // namespace rdap
