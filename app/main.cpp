// vorn-whoisd: a WHOIS server (RFC 3912) for the vorn name system.

#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/standard_descriptors.h"
#include "limits/limits.h"
#include "rdap/listen_address.h"
#include "server/whois_server.h"
#include "util/print_line.h"

namespace {

int printhelp(std::string name) {
  // Every option in brackets of its own: any of them may be given together.
  std::cout << "usage: " << name << " [-hv] [-r rpcurl] [-P bindport] [-H bindhost] [-W httphost:port] [-T proxy]... [-M host:port] [-n whoisname]" << std::endl;
  return 0;
}

// Before the server watches SIGTERM and SIGINT itself (during start-up),
// and again once it has closed its signal handles: ends the process at once.
// Every log line has been written whole already.
void stop_now(int) { _exit(0); }

// Each client holds a descriptor; take all the system allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The metrics socket of -M HOST:PORT, bound before serving; the line to
// print when it cannot be.
util::Result<int> open_metrics_socket(const std::string& hostPort) {
  const auto where = rdap::split_host_port(hostPort);
  if (!where.Ok()) return util::Fail(where.ErrorKind(), "-M: " + where.Error());
  const auto address = rdap::look_up_listen_address(where.Value());
  if (!address.Ok()) return util::Fail(address.ErrorKind(), "-M: " + address.Error());
  auto fd = rdap::open_listen_socket(address.Value(), Limits{}.metrics.listenBacklog);
  if (!fd.Ok()) return util::Fail(fd.ErrorKind(), "-M: " + fd.Error());
  return fd;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything opens a descriptor (getopt may already write to 2).
  app::open_standard_descriptors();
  std::string rpcurl = "ipc:///var/lib/vorn/vornd.sock";
  std::string bindport = "whois";
  std::string bindhost = "0.0.0.0";
  std::optional<std::string> httpAddress;  // -W: off unless given (or passed by systemd)
  // -M: the metrics listener, off unless given.
  std::optional<std::string> metricsAddress;
  std::string whoisName;  // -n: the WHOIS host RDAP answers name (port43)
  bool verbose = false;
  Limits limits;  // the defaults, with the proxies -T names

  // getopt reports unknown options and missing arguments itself; start-up
  // goes on with what was read.
  for (int option; (option = getopt(argc, argv, "hvr:P:H:W:M:n:T:")) != -1;) {
    switch (option) {
      case 'h':
        return printhelp(argv[0]);
      case 'v':
        verbose = true;
        break;
      case 'r':
        rpcurl = optarg;
        break;
      case 'P':
        bindport = optarg;
        break;
      case 'H':
        bindhost = optarg;
        break;
      case 'W':
        httpAddress = optarg;
        break;
      case 'M':
        metricsAddress = optarg;
        break;
      case 'n':
        whoisName = optarg;
        break;
      case 'T':  // a trusted proxy's address or prefix; repeatable
        if (const auto added = limits.trustedProxies.Add(optarg); !added.Ok()) {
          util::print_line(stderr, "-T: " + added.Error());
          return 1;
        }
        break;
      default:
        break;
    }
  }

  // A client that leaves before its answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGUSR1 asks for the statistics once serving; until then it must not
  // end the process, as its default action would.
  std::signal(SIGUSR1, SIG_IGN);
  raise_descriptor_limit();

  std::signal(SIGINT, stop_now);
  std::signal(SIGTERM, stop_now);
  // The HTTP socket: the one systemd passed as "rdap", else one bound to -W.
  const auto http = rdap::take_http_listen_socket(httpAddress, limits.listenBacklog);
  if (!http.Ok()) {
    util::print_line(stderr, http.Error());
    return 1;
  }
  std::optional<int> metricsFd;
  if (metricsAddress) {
    const auto opened = open_metrics_socket(*metricsAddress);
    if (!opened.Ok()) {
      util::print_line(stderr, opened.Error());
      return 1;
    }
    metricsFd = opened.Value();
  }
  std::unique_ptr<WhoisServer> server;
  try {
    server = std::make_unique<WhoisServer>(rpcurl, std::make_pair(bindhost, bindport), verbose, limits);
  } catch (const std::exception& error) {
    util::print_line(stderr, "cannot use daemon endpoint " + rpcurl + ": " + error.what());
    return 1;
  }
  if (http.Value()) server->ServeHttp(*http.Value(), whoisName);
  if (metricsFd) server->ServeMetrics(*metricsFd);
  // Returns once the server has ended and closed all it holds.
  const int status = server->MainLoop();
  server.reset();
  return status;
}
