// Feeds one connection's bytes to the query framer in random splits and
// checks the outcome against a plain reading of the whole stream: the line is
// whatever precedes the first LF, if that LF lies within the first maxLine
// bytes, less one CR before it.

#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "whois/query_framer.h"

namespace {

using Status = QueryFramer::Status;
constexpr std::size_t kMaxLine = Limits{}.maxLine;

struct Expected {
  Status status;
  std::string name;
};

Expected expected_outcome(const std::string& stream) {
  const auto lf = stream.find('\n');
  if (lf != std::string::npos && lf < kMaxLine) {
    std::string name = stream.substr(0, lf);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    return {name.empty() ? Status::empty : Status::query, name};
  }
  if (stream.size() >= kMaxLine) return {Status::too_long, {}};
  return {Status::need_more, {}};
}

// Read sizes from one byte at a time up to larger than a whole line.
std::size_t chunk_size(Choices& choices, std::uint8_t scale) {
  static constexpr std::size_t limits[] = {1, 3, 16, 512, 4096, 70000};
  const std::size_t limit = limits[scale % 6];
  return 1 + choices.next() % limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream in(data, size);
  const std::uint8_t pad = in.byte();
  const std::uint8_t scale = in.byte();
  Choices choices(in.byte());

  // Inputs stay small; a filler brings the interesting bytes up to the line
  // limit (from 8 short of it to 7 past it).
  std::string stream;
  std::size_t filler = 0;
  if (pad & 0x80) stream.assign(kMaxLine - 8 + (pad & 0x0f), (pad & 0x40) ? '\r' : 'a');
  filler = stream.size();
  stream += in.rest();

  QueryFramer framer;
  Status status = Status::need_more;
  for (std::size_t at = 0; at < stream.size() && status == Status::need_more;) {
    std::size_t n = chunk_size(choices, scale);
    // Byte-sized reads through the whole filler would make runs slow; the
    // splits that matter lie near its end.
    if (at + n * 256 < filler) n *= 256;
    n = std::min(n, stream.size() - at);
    status = framer.Feed(stream.data() + at, n);
    at += n;
  }

  const Expected want = expected_outcome(stream);
  FUZZ_CHECK(status == want.status);
  if (status == Status::query) {
    const std::string name = framer.TakeName();
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    FUZZ_CHECK(name.size() < kMaxLine);
    FUZZ_CHECK(name == want.name);
  }
  return 0;
}
