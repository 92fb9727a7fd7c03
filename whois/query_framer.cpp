#include "whois/query_framer.h"

#include <cstring>

QueryFramer::Status QueryFramer::Feed(const char* data, std::size_t length) {
  const auto* lf = static_cast<const char*>(std::memchr(data, '\n', length));
  const std::size_t take = lf ? static_cast<std::size_t>(lf - data) : length;
  // The LF must be among the first maxLine bytes of the stream.
  if (line.size() + take >= maxLine) {
    Release();
    return Status::too_long;
  }
  line.append(data, take);
  if (!lf) return Status::need_more;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) return Status::query;
  Release();
  return Status::empty;
}
