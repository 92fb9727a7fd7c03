#pragma once
// MetricsServer: the operator's listener (-M). GET /metrics answers the
// server's figures in the Prometheus text format, or OpenMetrics when the
// Accept header asks for it (ops/metrics_text.h); GET /health answers 200
// while the server serves with the daemon connected, 503 otherwise, for a
// balancer's checks. HEAD as GET; other paths 404, other methods 405.
//
// HTTP is libmicrohttpd's, driven on the server's loop (http/mhd_driver.h)
// as the RDAP front end is. Its connections are its own, apart from the
// clients' caps: at MetricsLimits::maxConnections a new one is closed at
// once, so a crowd here costs the clients nothing but the loop's time.
//
// Loop thread only. Close() (or the destructor) before the loop ends.

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

#include "http/mhd_driver.h"
#include "limits/limits.h"
#include "ops/metrics_text.h"
#include "util/result.h"
#include "uvw/uvw.h"

struct MHD_Daemon;

namespace metrics {

// What the server lends the listener; called on the loop, once a request.
struct MetricsHost {
  std::function<MetricsSnapshot()> snapshot;
  // Why the server is not fit to take clients now ("the daemon is not
  // connected", "stopping"); empty while it is.
  std::function<std::string()> unwell;
};

class MetricsServer {
 public:
  // Serves `listenFd`, a listening TCP socket, owned from then on (also
  // when it fails).
  static util::Result<std::unique_ptr<MetricsServer>> Start(std::shared_ptr<uvw::Loop> loop, int listenFd,
                                                            MetricsHost host, MetricsLimits limits);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  ~MetricsServer();

  // The local address served.
  sockaddr_storage LocalAddress() const;
  // Ends every connection and closes the loop handles. Idempotent.
  void Close();

 private:
  struct Key {};

 public:
  MetricsServer(Key, MetricsHost host, MetricsLimits limits);

 private:
  util::Result<bool> Open(const std::shared_ptr<uvw::Loop>& loop, int listenFd);

  friend struct MetricsCallbacks;

  MetricsHost host;
  MetricsLimits limits;
  MHD_Daemon* daemon = nullptr;
  int listenFd = -1;
  std::unique_ptr<http::MhdDriver> driver;
  unsigned open = 0;  // connections the library has started and not yet closed
};

}  // namespace metrics
