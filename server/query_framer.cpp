#include "server/query_framer.h"

#include <cstring>

QueryFramer::Status QueryFramer::feed(const char* data, std::size_t length) {
  const auto* lf = static_cast<const char*>(std::memchr(data, '\n', length));
  const std::size_t take = lf ? static_cast<std::size_t>(lf - data) : length;
  // The LF must be among the first max_line bytes of the stream.
  if (line_.size() + take >= max_line) {
    line_.clear();
    return Status::too_long;
  }
  line_.append(data, take);
  if (!lf) return Status::need_more;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return line_.empty() ? Status::empty : Status::query;
}
