// whois-reference: the least a WHOIS server can do, to measure the TCP limit
// of this machine beside vorn-whoisd. Accepts, reads up to the first LF,
// writes a fixed answer, shuts down its side and closes at the client's end,
// as vorn-whoisd does; asks no daemon and keeps no timers.
//
//   whois-reference -P PORT [-H IPV4] (-f ANSWER_FILE | -s BYTES)
//
// Prints "listening on HOST PORT" once it accepts connections.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <sys/resource.h>

#include "uvw/uvw.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string answer;
};

bool parse(int argc, char** argv, Options& o) {
  int opt;
  bool have_answer = false;
  while ((opt = getopt(argc, argv, "H:P:f:s:")) != -1) {
    switch (opt) {
      case 'H':
        o.host = optarg;
        break;
      case 'P':
        o.port = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10));
        break;
      case 'f': {
        std::ifstream in(optarg, std::ios::binary);
        if (!in) return false;
        o.answer.assign(std::istreambuf_iterator<char>(in), {});
        have_answer = true;
        break;
      }
      case 's':
        o.answer.assign(std::strtoul(optarg, nullptr, 10), 'x');
        have_answer = true;
        break;
      default:
        return false;
    }
  }
  return have_answer && o.port > 0;
}

void raise_open_files_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Per connection: whether its line is complete, and whether the client ended.
struct Session {
  bool answered = false;
  bool peerDone = false;
  bool shut = false;
};

void serve(uvw::TCPHandle& listener, const std::string& answer) {
  auto conn = listener.loop()->resource<uvw::TCPHandle>();
  if (!conn) return;
  conn->data(std::make_shared<Session>());
  conn->on<uvw::DataEvent>([&answer](uvw::DataEvent& e, uvw::TCPHandle& c) {
    auto s = c.data<Session>();
    if (s->answered || std::memchr(e.data, '\n', e.length) == nullptr) return;
    s->answered = true;
    auto bytes = std::make_unique<char[]>(answer.size());
    std::memcpy(bytes.get(), answer.data(), answer.size());
    c.write(std::move(bytes), static_cast<unsigned>(answer.size()));
  });
  conn->on<uvw::WriteEvent>([](uvw::WriteEvent&, uvw::TCPHandle& c) { c.shutdown(); });
  conn->on<uvw::ShutdownEvent>([](uvw::ShutdownEvent&, uvw::TCPHandle& c) {
    auto s = c.data<Session>();
    s->shut = true;
    if (s->peerDone) c.close();
  });
  conn->on<uvw::EndEvent>([](uvw::EndEvent&, uvw::TCPHandle& c) {
    auto s = c.data<Session>();
    s->peerDone = true;
    // Before its line the client gave up; after our FIN its end lets us close.
    if (!s->answered || s->shut) c.close();
  });
  conn->on<uvw::ErrorEvent>([](uvw::ErrorEvent&, uvw::TCPHandle& c) { c.close(); });
  if (listener.accept(*conn) != 0) {
    conn->close();
    return;
  }
  conn->read();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs("usage: whois-reference -P PORT [-H IPV4] (-f ANSWER_FILE | -s BYTES)\n", stderr);
    return 2;
  }
  raise_open_files_limit();
  sockaddr_storage addr{};
  if (!uvw::make_address(o.host, o.port, addr)) return 2;
  auto loop = uvw::Loop::create();
  auto listener = loop->resource<uvw::TCPHandle>();
  listener->on<uvw::ListenEvent>([&o](uvw::ListenEvent&, uvw::TCPHandle& l) { serve(l, o.answer); });
  listener->on<uvw::ErrorEvent>(
      [](uvw::ErrorEvent& e, uvw::TCPHandle&) { std::fprintf(stderr, "whois-reference: %s\n", e.what()); });
  // The same backlog as vorn-whoisd, so that both meet the same accept queue.
  if (listener->bind(uvw::as_sockaddr(addr)) != 0 || listener->listen(4096) != 0) return 1;
  std::printf("listening on %s %u\n", o.host.c_str(), o.port);
  std::fflush(stdout);
  // SIGTERM ends the process at once, like vorn-whoisd's.
  loop->run();
  return 0;
}
