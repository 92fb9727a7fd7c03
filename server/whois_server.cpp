#include "server/whois_server.h"

#include <csignal>
#include <cstdio>
#include <optional>

#include "server/bind_address.h"
#include "server/client_connection.h"
#include "server/heap_trim.h"
#include "server/resident_memory.h"
#include "server/socket_activation.h"
#include "server/stats_report.h"
#include "util/print_line.h"
#include "uvw/addr.h"

namespace {

// How often at most the operator is told about refusals and evictions.
constexpr std::chrono::milliseconds kSummaryInterval{1000};
// How often the heap's free memory is looked at, and how much of it is kept
// for reuse before the rest goes back to the system.
constexpr std::chrono::milliseconds kTrimInterval{1000};
constexpr std::size_t kKeptFreeHeap = 4 * 1024 * 1024;

}  // namespace

WhoisServer::WhoisServer(std::string rpcurl, std::pair<std::string, std::string> address, bool verbose)
    : WhoisServer(std::move(rpcurl), std::move(address), verbose, Limits{}) {}

WhoisServer::WhoisServer(std::string rpcurl, std::pair<std::string, std::string> address, bool verbose,
                         const Limits& limits)
    : limits(limits),
      replyLimits(reply_limits_of(limits)),
      loop(uvw::Loop::getDefault()),
      bindAddress(std::move(address)),
      admission(limits.maxConnections, limits.maxConnectionsPerAddress),
      lineBudget(limits.maxPendingLineBytes),
      answerBudget(limits.maxPendingAnswerBytes),
      vmq(std::make_shared<VMQ>(std::move(rpcurl), verbose)) {}

WhoisServer::~WhoisServer() {
  // First the daemon link: its destructor runs the callbacks still pending,
  // which may post to the outbox.
  vmq.reset();
}

int WhoisServer::MainLoop() {
  if (const int status = Listen(); status != 0) return status;
  Run();
  return 0;
}

int WhoisServer::Listen() {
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
    chosen = look_up_bind_address(*loop, host, port, portChoice);
    if (!chosen) return 1;
  }

  outbox = std::make_unique<AnswerOutbox>(*loop, [this](FinishedAnswer answer) { DeliverAnswer(std::move(answer)); });
  const auto expire = [](ClientConnection& connection) { connection.OnDeadline(); };
  idleDeadlines = std::make_unique<DeadlineList>(*loop, limits.idleLimit, expire);
  writeDeadlines = std::make_unique<DeadlineList>(*loop, limits.writeLimit, expire);
  lingerDeadlines = std::make_unique<DeadlineList>(*loop, limits.lingerLimit, expire);
  refusalDeadlines = std::make_unique<DeadlineList>(*loop, limits.refusalLinger, expire);
  summaryTimer = loop->resource<uvw::TimerHandle>();
  summaryTimer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { OnSummaryTimer(); });
  summaryTimer->unref();
  trimTimer = loop->resource<uvw::TimerHandle>();
  trimTimer->on<uvw::TimerEvent>([](uvw::TimerEvent&, uvw::TimerHandle&) { trim_free_heap(kKeptFreeHeap); });
  trimTimer->unref();
  trimTimer->start(kTrimInterval, kTrimInterval);
  stopper = loop->resource<uvw::AsyncHandle>();
  stopper->on<uvw::AsyncEvent>([this](uvw::AsyncEvent&, uvw::AsyncHandle&) { OnStop(); });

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
  if (listener->listen(limits.listenBacklog) != 0) return 1;
  serving = true;
  statsSignal = loop->resource<uvw::SignalHandle>();
  statsSignal->on<uvw::SignalEvent>([this](uvw::SignalEvent&, uvw::SignalHandle&) { ReportStats(); });
  statsSignal->start(SIGUSR1);
  statsSignal->unref();  // the listener alone decides how long the loop runs
  return 0;
}

// The daemon link's figures in the report's terms.
static DaemonFigures daemon_figures(const VMQ& vmq) {
  const kelnmq::RequestCounters counters = vmq.client.request_counters();
  DaemonFigures figures;
  figures.sent = counters.sent;
  figures.timedOut = counters.timedOut;
  // This link does not yet tell refusals from missing connections, nor say
  // whether it is connected. The counters are not read as one snapshot: a
  // time-out between the two reads must not make the difference wrap.
  figures.noConnection = counters.failed > counters.timedOut ? counters.failed - counters.timedOut : 0;
  return figures;
}

void WhoisServer::ReportStats() const {
  StatsReportInput input;
  input.server = Stats();
  input.daemon = daemon_figures(*vmq);
  input.residentBytes = resident_bytes();
  input.uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt);
  util::print_line(stdout, stats_report(input));
}

void WhoisServer::Run() { loop->run(); }

void WhoisServer::Stop() { stopper->send(); }

unsigned WhoisServer::Port() const { return uvw::port_of(listener->sock()); }

void WhoisServer::OnStop() {
  listener->close();
  // Closing takes each out of the set.
  while (!connections.empty()) (*connections.begin())->Close();
  idleDeadlines->Close();
  writeDeadlines->Close();
  lingerDeadlines->Close();
  refusalDeadlines->Close();
  summaryTimer->close();
  trimTimer->close();
  statsSignal->close();
  outbox->Close();
  stopper->close();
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
  ClientConnection& client = *connection->data<ClientConnection>();
  if (handle.accept(*connection) != 0) {  // reported by the listener's error handler
    client.Close();
    return;
  }
  ++stats.accepted;
  const auto peer = PeerAddress::From(connection->peer());
  if (!peer.Ok()) {  // gone already (the peer reset before we asked)
    client.Close();
    return;
  }
  const Admission::Verdict verdict = admission.Consider(peer.Value(), idleDeadlines->Size() > 0);
  switch (verdict) {
    case Admission::Verdict::evict_then_admit: {
      // The one that has waited longest without delivering its line.
      ClientConnection& oldest = *idleDeadlines->Oldest();
      Shed(SheddingSummary::Cause::evicted, oldest.Peer());
      oldest.End(ClientConnection::Ending::evicted);
      [[fallthrough]];
    }
    case Admission::Verdict::admit:
      client.StartAdmitted(peer.Value());
      return;
    default:
      Refuse(client, peer.Value(), verdict);
      return;
  }
}

void WhoisServer::Refuse(ClientConnection& client, const PeerAddress& peer, Admission::Verdict verdict) {
  const bool own = verdict == Admission::Verdict::refuse_address;
  Shed(own ? SheddingSummary::Cause::refused_address : SheddingSummary::Cause::refused_full, peer);
  std::string line;
  if (refusing < limits.maxRefusedConnections) {
    line = own ? "; too many connections from " + peer.Text() + ", try again later"
               : std::string("; too many connections, try again later");
  }
  client.StartRefused(peer, std::move(line));
}

void WhoisServer::EnforceLineBudget() {
  while (lineBudget.Over()) {
    auto* largest = static_cast<ClientConnection*>(const_cast<void*>(lineBudget.Largest()));
    Shed(SheddingSummary::Cause::line_budget, largest->Peer());
    largest->End(ClientConnection::Ending::line_too_long);
  }
}

void WhoisServer::EnforceAnswerBudget() {
  while (answerBudget.Over()) {
    auto* largest = static_cast<ClientConnection*>(const_cast<void*>(answerBudget.Largest()));
    Shed(SheddingSummary::Cause::answer_budget, largest->Peer());
    // Counted with the write limit: it, too, did not take its answer.
    largest->End(ClientConnection::Ending::write_limit);
  }
}

void WhoisServer::Shed(SheddingSummary::Cause cause, const PeerAddress& peer) {
  summary.Count(cause, peer);
  if (!summaryTimer->active()) summaryTimer->start(kSummaryInterval, std::chrono::milliseconds(0));
}

void WhoisServer::OnSummaryTimer() {
  util::print_line(stderr, summary.Line());
  summary.Clear();
}

void WhoisServer::setupConnection(std::shared_ptr<uvw::TCPHandle> connection) {
  ClientConnection::Attach(*connection, shared_from_this());
}
