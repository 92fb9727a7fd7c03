#include "server/whois_server.h"

#include <netdb.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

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
// Connections waiting for their line looked at, oldest first, for one to
// evict: one whose bytes are already in the kernel is about to be read and is
// passed over. A few, so that a crowd of them cannot make each accept slow.
constexpr std::size_t kEvictionScan = 16;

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
      queryRate(limits.queryRate, limits.queryBurst, limits.maxRateAddresses),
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

// The -H/-P address, looked up as always (IPv4 only); none after the line
// on standard error that says why.
static std::optional<sockaddr_storage> look_up_bind_address(uvw::Loop& loop, const std::string& host,
                                                            const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  const auto request = loop.resource<uvw::GetAddrInfoReq>();
  util::print_line(stdout, "looking up " + host + "... ");
  // The resolver takes an empty host for "no host" and gives the loopback
  // address: not what the operator asked for, so it does not resolve.
  const auto [found, results] = request->addrInfoSync(host, port, &hints);
  if (!found || host.empty()) {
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
    chosen = look_up_bind_address(*loop, host, port);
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
  turnEnd = loop->resource<uvw::CheckHandle>();
  turnEnd->on<uvw::CheckEvent>([this](uvw::CheckEvent&, uvw::CheckHandle&) { OnTurnEnd(); });
  turnEnd->unref();
  turnEnd->start();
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
  std::fflush(stdout);  // the start-up lines come first
  log = std::make_unique<LogOutput>(*loop, STDOUT_FILENO, LogOutput::kDefaultBuffer);
  return 0;
}

void WhoisServer::ReportStats() const {
  StatsReportInput input;
  input.server = Stats();
  const kelnmq::RequestCounters daemon = vmq->client.request_counters();
  input.daemon = DaemonRequestCounts{daemon.sent, daemon.failed, daemon.timedOut};
  input.residentBytes = resident_bytes();
  input.uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt);
  log->Line(stats_report(input));
}

void WhoisServer::Run() {
  loop->run();
  if (log) log->Flush();  // what is still held goes out now, blocking
}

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
  turnEnd->close();
  log->Close();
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
  // Past the batch the connection is left pending: libuv then stops
  // polling the listener until it is taken, at the end of this turn.
  if (acceptedThisTurn >= limits.acceptBatch) {
    acceptDeferred = true;
    return;
  }
  AcceptOne(handle);
}

void WhoisServer::OnTurnEnd() {
  acceptedThisTurn = 0;
  if (!acceptDeferred) return;
  acceptDeferred = false;
  if (!listener->closing()) AcceptOne(*listener);
}

ClientConnection* WhoisServer::RoomMaker() const {
  // An answered client lingering has had what it came for: it goes first.
  if (ClientConnection* lingering = lingerDeadlines->Oldest()) return lingering;
  return idleDeadlines->OldestWhere(kEvictionScan, [](const ClientConnection& c) { return c.Unread() == 0; });
}

void WhoisServer::AcceptOne(uvw::TCPHandle& handle) {
  ++acceptedThisTurn;
  auto connection = handle.loop()->resource<uvw::TCPHandle>();
  if (!connection) return;
  setupConnection(connection);
  ClientConnection& client = *connection->data<ClientConnection>();
  if (handle.accept(*connection) != 0) {  // reported by the listener's error handler
    client.Close();
    return;
  }
  const auto peer = PeerAddress::From(connection->peer());
  if (!peer.Ok()) {  // gone already (the peer reset before we asked)
    client.Close();
    return;
  }
  ClientConnection* room = admission.Open() >= limits.maxConnections ? RoomMaker() : nullptr;
  const Admission::Verdict verdict = admission.Consider(peer.Value(), room != nullptr);
  switch (verdict) {
    case Admission::Verdict::evict_then_admit:
      if (room->CurrentPhase() == ClientConnection::Phase::lingering) {
        room->Close();  // answered: nothing lost
      } else {
        Shed(SheddingSummary::Cause::evicted);
        room->End(ClientConnection::Ending::evicted);
      }
      [[fallthrough]];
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
  Shed(own ? SheddingSummary::Cause::refused_address : SheddingSummary::Cause::refused_full);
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
    Shed(SheddingSummary::Cause::line_budget);
    largest->End(ClientConnection::Ending::line_too_long);
  }
}

void WhoisServer::EnforceAnswerBudget() {
  while (answerBudget.Over()) {
    auto* largest = static_cast<ClientConnection*>(const_cast<void*>(answerBudget.Largest()));
    Shed(SheddingSummary::Cause::answer_budget);
    // Counted with the write limit: it, too, did not take its answer.
    largest->End(ClientConnection::Ending::write_limit);
  }
}

bool WhoisServer::ChargeQuery(ClientConnection& connection) {
  if (queryRate.TryTake(connection.Peer(), loop->now())) return true;
  Shed(SheddingSummary::Cause::over_rate);
  connection.RefuseQuery("; too many queries from " + connection.Peer().Text() + ", try again later");
  return false;
}

void WhoisServer::Shed(SheddingSummary::Cause cause) {
  summary.Count(cause);
  if (!summaryTimer->active()) summaryTimer->start(kSummaryInterval, std::chrono::milliseconds(0));
}

void WhoisServer::OnSummaryTimer() {
  std::optional<SheddingSummary::Holder> busiest;
  if (auto holder = admission.Busiest()) busiest = SheddingSummary::Holder{holder->first, holder->second};
  util::print_line(stderr, summary.Line(busiest));
  summary.Clear();
}

void WhoisServer::setupConnection(std::shared_ptr<uvw::TCPHandle> connection) {
  ClientConnection::Attach(*connection, shared_from_this());
}
