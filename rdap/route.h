#pragma once
// Which answer an HTTP request asks for: a pure function of its method and
// its path as it arrived (still percent-encoded), tested without sockets.
//
//   GET|HEAD /                    the lookup page (and /?QUERY)
//   GET|HEAD /page.js, /page.css  its script and style
//   GET|HEAD /help                the RDAP help object
//   GET|HEAD /bootstrap/dns.json  the RFC 9224 bootstrap file for "vorn"
//   GET|HEAD /domain/NAME         a domain lookup of NAME, percent-decoded
//   other methods                 405; paths over the bound 414; anything else 404
//
// A name is bytes, exact: nothing is case-folded or mapped (as for WHOIS),
// so an A-label and a U-label both go to the lookup as sent. One trailing
// dot is taken off (RFC 9083 lets a name carry one; WHOIS keeps its bytes).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rdap {

enum class RouteKind {
  page,
  script,
  style,
  help,
  bootstrap,
  domain,  // answers
  bad_request,
  not_found,
  method_not_allowed,
  uri_too_long  // refusals
};

struct Route {
  RouteKind kind = RouteKind::not_found;
  std::string name;  // domain: the decoded name
  std::string why;   // bad_request: what is wrong with the name, for the error object
};

Route route_request(std::string_view method, std::string_view path, std::size_t maxPathBytes);

// %XX (either case) to its byte, every other byte as it is ('+' too: this
// is a path, not a form). None for a '%' not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace rdap
