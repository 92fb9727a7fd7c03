// vornd-stub: a stand-in for the name-system daemon. Serves the records of a
// JSON file, sealed as the daemon keeps them, over the daemon's wire protocol.

#include <cstdio>
#include <string>
#include <vector>

#include "stub/options.h"
#include "stub/records_file.h"
#include "stub/sealed_store.h"
#include "stub/stop_signals.h"
#include "stub/stub_server.h"
#include "util/print_line.h"

namespace {

constexpr int kExitBindFailed = 1;
constexpr int kExitBadInput = 2;

int serve(const stub::SealedStore& store, const stub::Options& options) {
  stub::StopSignals stop;  // before the ZeroMQ context starts its threads
  if (stop.Fd() < 0) {
    util::print_line(stderr, "vornd-stub: cannot watch for stop signals");
    return kExitBindFailed;
  }
  stub::StubServer server(store, options);
  if (const auto bound = server.Bind(); !bound.Ok()) {
    util::print_line(stderr, "vornd-stub: cannot bind " + options.endpoint + ": " + bound.Error());
    return kExitBindFailed;
  }
  util::print_line(stdout,
                   "vornd-stub: serving " + std::to_string(store.NameCount()) + " names at " + server.Endpoint());
  server.Run(stop.Fd());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = stub::parse_options({argv + 1, argv + argc});
  if (!parsed.Ok()) {
    util::print_line(stderr, "vornd-stub: " + parsed.Error());
    std::fputs(stub::usage_text().c_str(), stderr);
    return kExitBadInput;
  }
  const stub::Options& options = parsed.Value();
  if (options.help) {
    std::fputs(stub::usage_text().c_str(), stdout);
    return 0;
  }
  stub::SealedStore store;
  {
    // The names and clear values live only in this scope.
    const auto file = stub::read_records_file(options.recordsPath);
    if (!file.Ok()) {
      util::print_line(stderr, file.Error());
      return kExitBadInput;
    }
    store = stub::SealedStore::Seal(file.Value());
  }
  return serve(store, options);
}
