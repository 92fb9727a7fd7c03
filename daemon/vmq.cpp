#include "daemon/vmq.h"

#include <cstdio>
#include <sstream>

#include "util/print_line.h"

namespace {

// One line per library message: level, blank, file, ":", line, then the text
// directly.
void log_to_stdout(kelnmq::LogLevel level, const char* file, int line, std::string message) {
  std::ostringstream text;
  text << level << ' ' << file << ':' << line << message;
  util::print_line(stdout, text.str());
}

}  // namespace

VMQ::VMQ(std::string rpcurl, bool verbose) : client(log_to_stdout, kelnmq::LogLevel::warn), conn() {
  if (verbose) client.log_level(kelnmq::LogLevel::debug);
  // The server's callbacks never block (answers are composed by
  // continuations), so they can run where the replies arrive.
  client.run_callbacks_on_io_thread(true);
  client.start();
  conn = client.connect_remote(kelnmq::address(rpcurl), nullptr, nullptr, kelnmq::AuthLevel::none,
                               kelnmq::REMOTE_CONNECT_TIMEOUT);
}
