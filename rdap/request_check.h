#pragma once
// Whether an HTTP request's head, as the HTTP library parsed it, is one we
// serve: a pure function, tested without sockets.
//
// The library (libmicrohttpd 0.9.75) is lenient where HTTP asks a server to
// refuse: it keeps a second Content-Length header and reads the body by the
// first (so a "body" can be answered as a request of its own), serves an
// HTTP/1.1 request without Host, and cuts a request target at a NUL byte
// (so "/domain/both.vorn<NUL>.evil" would be answered as both.vorn). Each
// of those, and control bytes in the target or a header, is refused here
// with 400 before the request is routed, and its connection closed.
//
// An absolute-form target ("http://host/domain/abc.vorn", as a client
// speaking to a proxy sends it) is served as its path.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rdap {

struct RequestHead {
  std::string_view method;
  std::string_view target;   // as the library handed it over (still percent-encoded)
  std::string_view version;  // "HTTP/1.1", "HTTP/1.0"
  // The library dropped bytes of the target it did not hand over (it cuts
  // the target at a NUL byte).
  bool targetCut = false;
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // in order, names as sent
};

struct HeadCheck {
  bool ok = true;
  std::string why;          // not ok: for the error object
  std::string_view target;  // ok: the target to route (origin form)
};

HeadCheck check_request_head(const RequestHead& head);

}  // namespace rdap
