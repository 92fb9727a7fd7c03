#include "stub/options.h"

#include <charconv>
#include <string_view>

namespace stub {

namespace {

// The letters whose option carries a value.
constexpr std::string_view kTakesValue = "efdjwDB";

// Takes the whole text or nothing: "200" gives 200, while "200ms", "+5", an empty text and a
// number too large for an int are refused and leave `out` as it was.
bool read_count(const std::string& text, int minimum, int& out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < minimum) return false;
  out = value;
  return true;
}

// Stores the value of option `letter`; false when it is not acceptable.
bool take_value(char letter, const std::string& value, Options& options) {
  switch (letter) {
    case 'e':
      options.endpoint = value;
      return !value.empty();
    case 'f':
      options.recordsPath = value;
      return !value.empty();
    case 'd':
      return read_count(value, 0, options.delayMs);
    case 'j':
      return read_count(value, 0, options.jitterMs);
    case 'w':
      return read_count(value, 0, options.workMs);
    case 'D':
      return read_count(value, 1, options.duplicateEvery);
    case 'B':
      return read_count(value, 2, options.oversizeBytes);
  }
  return false;
}

bool take_flag(char letter, Options& options) {
  switch (letter) {
    case 's':
      options.silent = true;
      return true;
    case 'q':
      options.quiet = true;
      return true;
    case 'c':
      options.cache = true;
      return true;
    case 'h':
      options.help = true;
      return true;
  }
  return false;
}

}  // namespace

util::Result<Options> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') return util::Fail("unexpected argument \"" + arg + "\"");
    const char letter = arg[1];
    if (kTakesValue.find(letter) == std::string_view::npos) {
      // Flags cannot be run together: "-sq" is three characters long and is refused as unknown.
      if (arg.size() != 2 || !take_flag(letter, options)) return util::Fail("unknown option " + arg);
      continue;
    }
    std::string value = arg.substr(2);
    if (value.empty()) {
      if (i + 1 == args.size()) return util::Fail(std::string("-") + letter + " needs a value");
      // The next argument is taken whatever it looks like, so "-e -f" makes "-f" the endpoint.
      value = args[++i];
    }
    if (!take_value(letter, value, options)) {
      return util::Fail(std::string("bad value for -") + letter + ": \"" + value + "\"");
    }
  }
  // -h lifts this requirement only; a bad argument before or after it has already failed above.
  if (!options.help && (options.endpoint.empty() || options.recordsPath.empty())) {
    return util::Fail("-e ENDPOINT and -f RECORDS.json are required");
  }
  return options;
}

std::string usage_text() {
  return "usage: vornd-stub -e ENDPOINT -f RECORDS.json [-d DELAY_MS] [-j JITTER_MS] [-w WORK_MS] [-s] [-D N] "
         "[-B BYTES] [-c] [-q]\n"
         "  -e ENDPOINT  ZeroMQ endpoint to bind, e.g. ipc:///tmp/vornd.sock or tcp://127.0.0.1:5555\n"
         "  -f FILE      records to serve (JSON, see stub/README.md)\n"
         "  -d MS        delay every reply by MS milliseconds\n"
         "  -j MS        add a random 0..MS milliseconds to each reply's delay\n"
         "  -w MS        serial work: each request takes MS milliseconds of the one thread, so replies\n"
         "               queue behind each other (a reply's time grows with the requests before it)\n"
         "  -s           silent: read requests, never answer\n"
         "  -D N         answer every N-th request twice\n"
         "  -B BYTES     misbehave: answer owners requests for unknown names with a body of BYTES bytes\n"
         "  -c           keep answers: a request seen before is answered without building its reply\n"
         "  -q           quiet: no line per request\n"
         "  -h           this help\n";
}

}  // namespace stub
