#pragma once
// Writes one whole log line and flushes it. Lines go out in one stdio call
// under the stream's lock, so lines from several threads never mix.

#include <cstdio>
#include <string>
#include <string_view>

namespace util {

inline void print_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace util
