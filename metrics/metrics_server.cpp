#include "metrics/metrics_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include <microhttpd.h>

namespace metrics {

namespace {

struct Answer {
  unsigned status;
  std::string contentType;
  std::string body;
};

Answer plain(unsigned status, std::string body) { return {status, "text/plain; charset=utf-8", std::move(body)}; }

bool is_read(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool queue(MHD_Connection* connection, const Answer& answer) {
  MHD_Response* response =
      MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  // Every scrape and every check must see the figures of now.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

Answer answer_for(const MetricsHost& host, MHD_Connection* connection, std::string_view url, std::string_view method) {
  if (url != "/metrics" && url != "/health") return plain(MHD_HTTP_NOT_FOUND, "not found: try /metrics or /health\n");
  if (!is_read(method)) return plain(MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
  if (url == "/health") {
    const std::string unwell = host.unwell();
    return unwell.empty() ? plain(MHD_HTTP_OK, "serving\n") : plain(MHD_HTTP_SERVICE_UNAVAILABLE, unwell + "\n");
  }
  const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
  const MetricsFormat format = metrics_format_for(accept ? accept : "");
  return {MHD_HTTP_OK, std::string(metrics_content_type(format)), metrics_text(host.snapshot(), format)};
}

}  // namespace

// The library's callbacks, turned into calls on the server.
struct MetricsCallbacks {
  // Called when the headers are in, again for each piece of a body (read
  // and dropped: nothing here takes one), and once more when the request
  // is complete, when it is answered.
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                              const char*, std::size_t* uploadSize, void** context) {
    auto& self = *static_cast<MetricsServer*>(cls);
    static int begun;
    if (*context == nullptr) {
      *context = &begun;
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    return queue(connection, answer_for(self.host, connection, url, method)) ? MHD_YES : MHD_NO;
  }

  static MHD_Result OnAccept(void* cls, const sockaddr*, socklen_t) {
    auto& self = *static_cast<MetricsServer*>(cls);
    return self.open < self.limits.maxConnections ? MHD_YES : MHD_NO;
  }

  static void OnConnection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode how) {
    auto& self = *static_cast<MetricsServer*>(cls);
    if (how == MHD_CONNECTION_NOTIFY_STARTED) {
      ++self.open;
    } else if (self.open > 0) {
      --self.open;
    }
  }
};

MetricsServer::MetricsServer(Key, MetricsHost host, MetricsLimits limits) : host(std::move(host)), limits(limits) {}

util::Result<std::unique_ptr<MetricsServer>> MetricsServer::Start(std::shared_ptr<uvw::Loop> loop, int listenFd,
                                                                  MetricsHost host, MetricsLimits limits) {
  auto server = std::make_unique<MetricsServer>(Key{}, std::move(host), limits);
  auto opened = server->Open(loop, listenFd);
  if (!opened.Ok()) return util::Fail(opened.ErrorKind(), opened.Error());
  return server;
}

util::Result<bool> MetricsServer::Open(const std::shared_ptr<uvw::Loop>& loop, int fd) {
  listenFd = fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The library's own cap is one above ours, so that ours (which closes a
  // new connection at once) is the one met, not the library's (which
  // leaves it waiting in the kernel's queue).
  daemon = MHD_start_daemon(MHD_USE_EPOLL, 0, &MetricsCallbacks::OnAccept, this, &MetricsCallbacks::OnRequest, this,
                            MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),  //
                            MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory, MHD_OPTION_CONNECTION_LIMIT,
                            limits.maxConnections + 1,  //
                            MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idleTimeout.count()),
                            MHD_OPTION_NOTIFY_CONNECTION, &MetricsCallbacks::OnConnection, this,  //
                            MHD_OPTION_END);
  if (daemon == nullptr) {
    ::close(fd);
    listenFd = -1;
    return util::Fail(util::Kind::unavailable, "the HTTP library cannot serve the socket");
  }
  auto driven = http::MhdDriver::Start(loop, daemon, {});
  if (!driven.Ok()) {
    Close();
    return util::Fail(driven.ErrorKind(), driven.Error());
  }
  driver = std::move(driven).Value();
  return true;
}

MetricsServer::~MetricsServer() { Close(); }

sockaddr_storage MetricsServer::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (listenFd < 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    address.ss_family = AF_UNSPEC;
  return address;
}

void MetricsServer::Close() {
  if (driver) driver->Close();
  driver.reset();
  if (daemon != nullptr) {
    MHD_stop_daemon(daemon);  // closes the listening socket and every connection
    daemon = nullptr;
    listenFd = -1;
  }
}

}  // namespace metrics
