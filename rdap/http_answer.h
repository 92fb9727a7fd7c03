#pragma once
// One HTTP answer as the renderers decide it, before any socket: status,
// media type, body and the extra headers a status needs. Pure data.

#include <string>

namespace rdap {

inline constexpr const char* kRdapJson = "application/rdap+json";
inline constexpr const char* kHtml = "text/html; charset=utf-8";
inline constexpr const char* kJavaScript = "text/javascript; charset=utf-8";
inline constexpr const char* kCss = "text/css; charset=utf-8";

// How long the page, its script and its style may be kept: they change only
// with the program, and a browser that keeps them can go Back to the page
// without loading it again.
inline constexpr unsigned kPageMaxAgeSeconds = 300;

struct HttpAnswer {
  int status = 200;
  const char* contentType = kRdapJson;
  std::string body;
  unsigned retryAfter = 0;   // seconds; 0: no Retry-After header
  bool allowHeader = false;  // 405: "Allow: GET, HEAD"
  unsigned maxAge = 0;       // seconds a client or cache may keep it; 0: "Cache-Control: no-store"
  // OPTIONS on our paths (a cross-origin preflight): the methods, these
  // request headers allowed (as the client asked for them) and how long a
  // browser may keep the answer.
  bool preflight = false;
  std::string allowHeaders{};
  // The request's framing cannot be trusted: the connection ends after it.
  bool close = false;
};

}  // namespace rdap
