// Runs RdapServer on a loop with the fake lookup, for the tests that drive it
// from outside (curl, an RDAP client from npm, a browser):
//   fake_rdap_server HOST:PORT|- [IDLE_SECONDS MAX_REQUESTS_PER_CONNECTION]
// VORN_FAKE_RATE_TOKENS=N: every query after the first N is over the rate.
// Prints "serving PORT" once listening; on SIGTERM or SIGINT it stops
// listening, closes, prints "admitted N released N lookups N answered N cancelled N"
// and ends with status 0.

#include <netinet/in.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fake_lookup.h"
#include "rdap/listen_address.h"
#include "rdap/rdap_server.h"

namespace {

unsigned port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

int rate_tokens() {
  const char* text = std::getenv("VORN_FAKE_RATE_TOKENS");
  return text ? std::atoi(text) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: fake_rdap_server HOST:PORT [IDLE_SECONDS MAX_REQUESTS_PER_CONNECTION]\n");
    return 2;
  }
  RdapLimits limits;
  // As the shipped units name them: this machine's proxy is believed, any
  // other peer (127.0.0.2 and up) is not.
  for (const char* proxy : {"127.0.0.1", "::1"}) (void)limits.trustedProxies.Add(proxy);
  if (argc == 4) {
    limits.idleTimeout = std::chrono::seconds(std::atoi(argv[2]));
    limits.maxRequestsPerConnection = static_cast<unsigned>(std::atoi(argv[3]));
  }
  std::signal(SIGPIPE, SIG_IGN);
  // "-": only the socket systemd passes under the name "rdap".
  const std::string where = argv[1];
  auto fd = rdap::take_http_listen_socket(where == "-" ? std::nullopt : std::optional<std::string>(where),
                                          Limits{}.listenBacklog);
  if (!fd.Ok() || !fd.Value()) {
    std::fprintf(stderr, "%s\n", fd.Ok() ? "no socket to serve" : fd.Error().c_str());
    return 1;
  }
  auto loop = uvw::Loop::create();
  auto counts = std::make_shared<rdap_test::HostCounts>();
  rdap::RdapHost host = rdap_test::fake_host(loop, counts, rate_tokens());
  if (const char* whois = std::getenv("VORN_FAKE_WHOIS_HOST")) host.whoisHost = whois;  // -n of the real server
  auto started = rdap::RdapServer::Start(loop, *fd.Value(), std::move(host), limits);
  if (!started.Ok()) {
    std::fprintf(stderr, "%s\n", started.Error().c_str());
    return 1;
  }
  std::unique_ptr<rdap::RdapServer> server = std::move(started).Value();
  std::printf("serving %u\n", port_of(server->LocalAddress()));
  std::fflush(stdout);

  std::shared_ptr<uvw::SignalHandle> signals[2] = {loop->resource<uvw::SignalHandle>(),
                                                   loop->resource<uvw::SignalHandle>()};
  for (auto& handle : signals) {
    handle->on<uvw::SignalEvent>([&](const uvw::SignalEvent&, uvw::SignalHandle&) {
      server->Close();
      for (auto& each : signals) each->close();
    });
  }
  signals[0]->start(SIGTERM);
  signals[1]->start(SIGINT);
  loop->run();
  std::printf("admitted %d released %d lookups %d answered %d cancelled %d\n", counts->admitted, counts->released,
              counts->lookups, counts->answered, counts->cancelled);
  return 0;
}
