#include "rdap/mhd_answer.h"

#include <string>

namespace rdap {

namespace {

// What every answer carries for a public site: no type sniffing, no
// framing, no referrer beyond this origin, the page's script and style from
// its own paths only, and how long it may be kept.
void add_public_headers(MHD_Response* response, const HttpAnswer& answer) {
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                          "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  const std::string cache = answer.maxAge == 0 ? std::string("no-store") : "max-age=" + std::to_string(answer.maxAge);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, cache.c_str());
}

}  // namespace

// Every header our answers carry, in one place.
void add_headers(MHD_Response* response, const HttpAnswer& answer) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
  // A page on another origin may read when to try again.
  MHD_add_response_header(response, "Access-Control-Expose-Headers", "Retry-After");
  if (answer.retryAfter != 0)
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(answer.retryAfter).c_str());
  if (answer.allowHeader) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  if (answer.preflight) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, OPTIONS");
    MHD_add_response_header(response, "Access-Control-Allow-Methods", "GET, HEAD");
    if (!answer.allowHeaders.empty())
      MHD_add_response_header(response, "Access-Control-Allow-Headers", answer.allowHeaders.c_str());
    MHD_add_response_header(response, "Access-Control-Max-Age", "86400");
  }
  if (answer.close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  add_public_headers(response, answer);
}

// A preflight: the headers the page asks to send are allowed as asked (the
// head check has refused any control byte in them); a day's Max-Age, as
// nothing about what we allow changes between runs.
HttpAnswer preflight_answer(MHD_Connection* connection) {
  HttpAnswer answer{204, kRdapJson, {}};
  answer.preflight = true;
  if (const char* asked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Access-Control-Request-Headers"))
    answer.allowHeaders = asked;
  return answer;
}

}  // namespace rdap
