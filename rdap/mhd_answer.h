#pragma once
// Our answers as the HTTP library sends them: every header they carry, and
// the preflight answer built from what the request asks to send.

#include <microhttpd.h>

#include "rdap/http_answer.h"

namespace rdap {

// Adds every header `answer` carries to `response`: its type, CORS, when
// to try again, what is allowed, and the public site's own.
void add_headers(MHD_Response* response, const HttpAnswer& answer);
// The answer to a preflight (OPTIONS) on one of our paths.
HttpAnswer preflight_answer(MHD_Connection* connection);

}  // namespace rdap
