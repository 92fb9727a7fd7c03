#include "server/whois_server.h"

#include <netdb.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "server/answer_outbox.h"
#include "server/client_session.h"
#include "server/deadline_list.h"
#include "server/resident_memory.h"
#include "server/socket_activation.h"
#include "server/stats_report.h"
#include "util/print_line.h"

WhoisServer::WhoisServer(std::string rpcurl, std::pair<std::string, std::string> address, bool verbose)
    : loop(uvw::Loop::getDefault()),
      listener(),
      vmq(std::make_shared<VMQ>(std::move(rpcurl), verbose)),
      bindAddress(std::move(address)) {}

WhoisServer::~WhoisServer() = default;

// The -H/-P address, looked up as always (IPv4 only); none after the line
// on standard error that says why.
static std::optional<sockaddr_storage> look_up_bind_address(uvw::Loop& loop, const std::string& host,
                                                            const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  const auto request = loop.resource<uvw::GetAddrInfoReq>();
  util::print_line(stdout, "looking up " + host + "... ");
  const auto [found, results] = request->addrInfoSync(host, port, &hints);
  if (!found) {
    util::print_line(stderr, "cannot lookup " + host);
    return std::nullopt;
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = results.get(); entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) chosen = entry;  // the last one wins
  }
  if (!chosen) {
    util::print_line(stderr, "no such address " + host);
    return std::nullopt;
  }
  sockaddr_storage address{};
  std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
  return address;
}

int WhoisServer::MainLoop() {
  // A socket handed over by systemd replaces the lookup and the bind.
  const auto passed = socket_activation::take_passed_listen_socket();
  if (!passed.Ok()) {
    util::print_line(stderr, passed.Error());
    return 1;
  }
  const std::optional<int> passedFd = passed.Value();
  const auto& [host, port] = bindAddress;
  std::optional<sockaddr_storage> chosen;
  if (!passedFd) {
    chosen = look_up_bind_address(*loop, host, port);
    if (!chosen) return 1;
  }

  outbox = std::make_unique<AnswerOutbox>(
      *loop, [this](std::shared_ptr<uvw::TCPHandle> connection, std::string answer) {
        DeliverAnswer(std::move(connection), std::move(answer));
      });
  // Expiry closes the connection; its close handler then releases it.
  const auto close = [](uvw::TCPHandle& connection) {
    connection.data<ClientSession>()->deadlines = nullptr;
    connection.close();
  };
  idleDeadlines = std::make_unique<DeadlineList>(*loop, idleLimit, close);
  lingerDeadlines = std::make_unique<DeadlineList>(*loop, lingerLimit, close);

  listener = loop->resource<uvw::TCPHandle>();
  listener->on<uvw::ListenEvent>(
      [self = shared_from_this()](uvw::ListenEvent&, uvw::TCPHandle& handle) { self->OnConnection(handle); });
  listener->on<uvw::ErrorEvent>(
      [self = shared_from_this()](uvw::ErrorEvent& error, uvw::TCPHandle&) { self->OnListenerError(error); });
  if (passedFd) {
    if (listener->open(*passedFd) != 0) return 1;
    util::print_line(stdout, "serving socket from systemd: " + socket_activation::address_text(listener->sock()));
  } else {
    util::print_line(stdout, "bind to " + host + " on " + port);
    if (listener->bind(uvw::as_sockaddr(*chosen)) != 0) return 1;
  }
  // On a passed socket this only sets the backlog: systemd listens already.
  if (listener->listen(listenBacklog) != 0) return 1;
  serving = true;
  statsSignal = loop->resource<uvw::SignalHandle>();
  statsSignal->on<uvw::SignalEvent>(
      [self = shared_from_this()](uvw::SignalEvent&, uvw::SignalHandle&) { self->ReportStats(); });
  statsSignal->start(SIGUSR1);
  statsSignal->unref();  // the listener alone decides how long the loop runs
  loop->run();
  return 0;
}

void WhoisServer::ReportStats() const {
  StatsReportInput input;
  input.server = Stats();
  // The messaging library's request counts join here once it reports them.
  input.daemon = DaemonRequestCounts{};
  input.residentBytes = resident_bytes();
  input.uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt);
  util::print_line(stdout, stats_report(input));
}

void WhoisServer::OnListenerError(const uvw::ErrorEvent& error) {
  util::print_line(stderr, std::string("failed: ") + error.what());
  // Before listening this is a bind or listen failure and MainLoop gives up;
  // afterwards one failed connection must not end the service for everyone.
  if (!serving) listener->close();
}

void WhoisServer::OnConnection(uvw::TCPHandle& handle) {
  auto connection = handle.loop()->resource<uvw::TCPHandle>();
  if (!connection) return;
  setupConnection(connection);
  if (handle.accept(*connection) != 0) {  // reported by the listener's error handler
    connection->close();
    return;
  }
  auto session = connection->data<ClientSession>();
  SetDeadline(*connection, *session, idleDeadlines.get());
  connection->read();
}

void WhoisServer::setupConnection(std::shared_ptr<uvw::TCPHandle> connection) {
  connection->on<uvw::DataEvent>([self = shared_from_this()](uvw::DataEvent& event, uvw::TCPHandle& c) {
    self->HandleConnRead(c, event.data.get(), static_cast<std::uint32_t>(event.length));
  });
  connection->on<uvw::EndEvent>([](uvw::EndEvent&, uvw::TCPHandle& c) {
    auto session = c.data<ClientSession>();
    session->peerDone = true;
    // Before its line the client has given up. Once it has sent its line it
    // may end its side and still read: the answer is written all the same.
    using Phase = ClientSession::Phase;
    if (session->phase == Phase::reading || session->phase == Phase::finishing) c.close();
  });
  connection->on<uvw::ErrorEvent>([](uvw::ErrorEvent&, uvw::TCPHandle& c) { c.close(); });
  connection->on<uvw::WriteEvent>([](uvw::WriteEvent&, uvw::TCPHandle& c) {
    // FIN after the answer; the close waits for the client's own end, so
    // that nothing it still sends can make the kernel reset the answer.
    c.shutdown();
  });
  connection->on<uvw::ShutdownEvent>([](uvw::ShutdownEvent&, uvw::TCPHandle& c) {
    auto session = c.data<ClientSession>();
    session->phase = ClientSession::Phase::finishing;
    if (session->peerDone) {
      c.close();
    } else {
      SetDeadline(c, *session, session->server->lingerDeadlines.get());
    }
  });
  connection->on<uvw::CloseEvent>([](uvw::CloseEvent&, uvw::TCPHandle& c) {
    auto session = c.data<ClientSession>();
    SetDeadline(c, *session, nullptr);
  });
  connection->data(std::make_shared<ClientSession>(shared_from_this()));
}

void WhoisServer::SetDeadline(uvw::TCPHandle& connection, ClientSession& session, DeadlineList* list) {
  if (session.deadlines) session.deadlines->remove(session.deadline);
  session.deadlines = list;
  if (list) session.deadline = list->add(connection);
}
