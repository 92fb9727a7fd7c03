#include "server/whois_server.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

#include "limits/reply_limits.h"
#include "ops/heap_trim.h"
#include "ops/log_escape.h"
#include "ops/resident_memory.h"
#include "ops/stats_report.h"
#include "util/print_line.h"
#include "whois/answer_text.h"
#include "whois/client_connection.h"
#include "whois/reply_counts.h"
#include "whois/socket_activation.h"
#include "whois/status_lines.h"

namespace {

// How often at most the operator is told about refusals and evictions.
constexpr std::chrono::milliseconds kSummaryInterval{1000};
// How often the heap's free memory is looked at, and how much of it is kept
// for reuse before the rest goes back to the system.
constexpr std::chrono::milliseconds kTrimInterval{1000};
constexpr std::size_t kKeptFreeHeap = 4 * 1024 * 1024;

// What an owners reply is reckoned to cost before one has come: the most one
// can cost (224 KiB under the default limits, 146 in flight at once), yet
// never so much that fewer than 64 requests could be in flight.
std::size_t first_reply_estimate(const Limits& limits) {
  return std::min(reply_cost_bound(limits), limits.maxQueryBytes / 64);
}

// The daemon gave its word on the request: its reply, or one refused as too
// large. A failure of the link's own (no session, timed out) teaches the
// concurrency limit nothing.
bool answered_by_daemon(const Reply& reply) { return reply.Ok() || reply.Is(util::Kind::too_large); }

}  // namespace

WhoisServer::WhoisServer(std::string rpcurl, std::pair<std::string, std::string> address, bool verbose)
    : WhoisServer(std::move(rpcurl), std::move(address), verbose, Limits{}) {}

WhoisServer::WhoisServer(std::string rpcurl, std::pair<std::string, std::string> address, bool verbose,
                         const Limits& limits)
    : limits(limits),
      loop(uvw::Loop::getDefault()),
      bindAddress(std::move(address)),
      listener(*loop, limits.acceptBatch, [this](uvw::TCPHandle& handle) { OnAccepted(handle); }),
      host(MakeConnectionHost()),
      connections(host),
      governor(limits, first_reply_estimate(limits)),
      vmq(std::make_unique<VMQ>(
          *loop, std::move(rpcurl), verbose,
          VMQOptions{limits.requestTimeout, limits.daemonMessageBytes, limits.daemonPipeMessages, limits.daemonAwayWait,
                     [this](std::string_view line) { LogLine(line); },
                     // A daemon (back) up starts again from half of its share.
                     [this](bool up) { governor.Session(up, std::chrono::steady_clock::now()); }})),
      road(MakeRoad()),
      rdap(MakeRdapWiring()) {
  // Until the daemon's first session comes up, requests wait for it as the
  // link does (its connect time-out), not for a turn.
  governor.Session(false, std::chrono::steady_clock::now());
}

WhoisServer::~WhoisServer() { vmq->Close(); }

QueryRoad WhoisServer::MakeRoad() {
  return QueryRoad{reply_limits_of(limits),
                   [this](ConnectionId id, lookup::LookupResult result) { Dispatch(id, std::move(result)); },
                   [this](ConnectionId id, RequestKind kind, const char* method, std::string body,
                          ReplyHandler handler) { AskDaemon(id, kind, method, std::move(body), std::move(handler)); },
                   [this](ConnectionId id, std::size_t bytes) { return governor.Charge(id, bytes); },
                   // A further request of the query is charged to its
                   // client's address as a query is; none for a client that is gone.
                   [this](ConnectionId id) { return governor.TakeQueryToken(id, loop->now()); },
                   [this](bool shown) {
                     ++stats.otherFormAsked;
                     stats.otherFormShown += shown;
                   }};
}

RdapFront::Wiring WhoisServer::MakeRdapWiring() {
  return RdapFront::Wiring{governor, stats, [this] { return connections.NewId(); },
                           [this](ConnectionId id, std::string name) {
                             log->Line("lookup name : " + name_for_log(name));
                             Query::Begin(road, id, std::move(name));
                           },
                           [this] { return RoomAtCap(); }};
}

void WhoisServer::Dispatch(ConnectionId id, lookup::LookupResult result) {
  if (rdap.Deliver(id, result)) return;
  DeliverAnswer(id, whois::answer_text(result), result.outcome);
}

ConnectionHost WhoisServer::MakeConnectionHost() {
  ConnectionHost made;
  made.maxLine = limits.maxLine;
  // A balancer's PROXY header: from here on the connection is the client's.
  made.proxied = [this](ClientConnection& c, const whois::ProxyHeader& header) -> std::string {
    if (!header.client) return {};  // the balancer's own connection (a health check)
    const auto client = PeerAddress::From(*header.client, limits.trustedProxies);
    if (!client.Ok()) return {};
    if (governor.Rebind(c.Id(), client.Value()) != Governor::Door::admit) {
      Shed(SheddingSummary::Cause::refused_address);
      ++stats.closedRefused;
      return refusal_line(true, client.Value());
    }
    c.CountAs(client.Value());
    return {};
  };
  made.lineComplete = [this](ClientConnection& c, std::string name) { OnLine(c, std::move(name)); };
  made.holdsLine = [this](ClientConnection& c, std::size_t bytes) { return HoldLine(c.Id(), bytes); };
  made.holdsAnswer = [this](ClientConnection& c, std::size_t bytes) { governor.HoldAnswer(c.Id(), bytes); };
  made.replied = [this](ClientConnection& c, ReplyKind kind) {
    count_reply(stats, kind, std::chrono::steady_clock::now() - c.QueryAt());
  };
  made.ended = [this](ClientConnection&, Ending why) { count_ending(stats, why); };
  made.closing = [this](ClientConnection& c) { OnClosing(c); };
  return made;
}

int WhoisServer::MainLoop() {
  if (const int status = Listen(); status != 0) return status;
  Run();
  return 0;
}

int WhoisServer::Listen() {
  if (listener.Listen(bindAddress, portChoice, limits.listenBacklog) != 0) return GiveUp();
  if (httpFd >= 0) {
    RdapLimits http = limits.rdap;
    http.trustedProxies = limits.trustedProxies;  // one table for both front ends
    const auto started = rdap.Start(loop, std::exchange(httpFd, -1), http, httpWhoisHost);
    if (!started.Ok()) {
      util::print_line(stderr, "cannot serve HTTP: " + started.Error());
      return GiveUp();
    }
    util::print_line(stdout, "serving HTTP on " + socket_activation::address_text(rdap.LocalAddress()));
  }
  if (metricsFd >= 0 && StartMetrics() != 0) return GiveUp();
  connections.StartDeadlines(*loop, limits);
  StartTimersAndSignals();
  std::fflush(stdout);  // the start-up lines come first
  log = std::make_unique<LogOutput>(*loop, STDOUT_FILENO, LogOutput::kDefaultBuffer);
  return 0;
}

void WhoisServer::StartTimersAndSignals() {
  summaryTimer = loop->resource<uvw::TimerHandle>();
  summaryTimer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { OnSummaryTimer(); });
  summaryTimer->unref();
  trimTimer = loop->resource<uvw::TimerHandle>();
  trimTimer->on<uvw::TimerEvent>([](uvw::TimerEvent&, uvw::TimerHandle&) { trim_free_heap(kKeptFreeHeap); });
  trimTimer->unref();
  trimTimer->start(kTrimInterval, kTrimInterval);
  expiryTimer = loop->resource<uvw::TimerHandle>();
  // The turn that follows decides: nothing to do here.
  expiryTimer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { expiryArmed.reset(); });
  expiryTimer->unref();
  drainTimer = loop->resource<uvw::TimerHandle>();
  drainTimer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { TearDown(true); });
  turn = loop->resource<uvw::PrepareHandle>();
  turn->on<uvw::PrepareEvent>([this](uvw::PrepareEvent&, uvw::PrepareHandle&) { OnTurn(); });
  turn->unref();
  turn->start();
  stopper = loop->resource<uvw::AsyncHandle>();
  stopper->on<uvw::AsyncEvent>([this](uvw::AsyncEvent&, uvw::AsyncHandle&) { OnEndSignal(); });

  // The listener alone decides how long the loop runs: none of these
  // handles keeps it going.
  statsSignal = loop->resource<uvw::SignalHandle>();
  statsSignal->on<uvw::SignalEvent>([this](uvw::SignalEvent&, uvw::SignalHandle&) { ReportStats(); });
  statsSignal->start(SIGUSR1);
  statsSignal->unref();
  for (auto* signal : {&termSignal, &intSignal}) {
    *signal = loop->resource<uvw::SignalHandle>();
    (*signal)->on<uvw::SignalEvent>([this](uvw::SignalEvent&, uvw::SignalHandle&) { OnEndSignal(); });
    (*signal)->start(signal == &termSignal ? SIGTERM : SIGINT);
    (*signal)->unref();
  }
}

int WhoisServer::GiveUp() {
  listener.Close();
  rdap.Close();
  if (httpFd >= 0) ::close(std::exchange(httpFd, -1));
  if (metricsServer) metricsServer->Close();
  if (metricsFd >= 0) ::close(std::exchange(metricsFd, -1));
  vmq->Close();
  loop->run();  // completes the closes
  return 1;
}

void WhoisServer::ReportStats() const {
  StatsReportInput input;
  input.server = Stats();
  input.daemon = vmq->Counters();
  const auto& requests = governor.DaemonRequests();
  input.share.limit = requests.Limit();
  input.share.inFlight = requests.InFlight();
  input.share.waiting = requests.Waiting();
  input.residentBytes = resident_bytes();
  input.uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt);
  input.rdap = rdap.Serving();
  log->Line(stats_report(input));
}

int WhoisServer::StartMetrics() {
  metrics::MetricsHost host{[this] { return Metrics(); },
                            [this]() -> std::string {
                              if (draining) return "stopping";
                              return vmq->Counters().connected ? "" : "the daemon is not connected";
                            }};
  auto started = metrics::MetricsServer::Start(loop, std::exchange(metricsFd, -1), std::move(host), limits.metrics);
  if (!started.Ok()) {
    util::print_line(stderr, "cannot serve metrics: " + started.Error());
    return 1;
  }
  metricsServer = std::move(started).Value();
  util::print_line(stdout, "serving metrics on " + socket_activation::address_text(metricsServer->LocalAddress()));
  return 0;
}

MetricsSnapshot WhoisServer::Metrics() const {
  using Cause = SheddingSummary::Cause;
  MetricsSnapshot m;
  m.server = stats;
  m.daemon = vmq->Counters();
  const auto& requests = governor.DaemonRequests();
  m.share = {requests.Limit(), requests.InFlight(), requests.Waiting()};
  const SheddingSummary& shed = shedSinceStart;
  m.refusals = {shed.Counted(Cause::refused_address), shed.Counted(Cause::refused_full),
                shed.Counted(Cause::evicted),         shed.Counted(Cause::line_budget),
                shed.Counted(Cause::answer_budget),   shed.Counted(Cause::query_budget),
                shed.Counted(Cause::over_rate),       shed.Counted(Cause::busy)};
  m.lineBudget = {governor.LineHeld(), limits.maxPendingLineBytes};
  m.answerBudget = {governor.AnswersHeld(), limits.maxPendingAnswerBytes};
  m.queryBudget = {governor.Queries().Charged(), limits.maxQueryBytes};
  m.residentBytes = resident_bytes();
  const auto age = std::chrono::steady_clock::now() - startedAt;
  m.startTimeSeconds =
      std::chrono::duration<double>((std::chrono::system_clock::now() - age).time_since_epoch()).count();
  m.rdap = rdap.Serving();
  return m;
}

void WhoisServer::Run() {
  loop->run();
  if (log) log->Flush();  // what is still held goes out now, waiting a little at most
}

void WhoisServer::Stop() { stopper->send(); }

// --- accept and admission ----------------------------------------------------

void WhoisServer::OnAccepted(uvw::TCPHandle& handle) {
  ClientConnection& client = connections.Attach(handle);
  ++stats.accepted;
  const auto peer = PeerAddress::From(handle.peer(), limits.trustedProxies);
  if (!peer.Ok()) {  // gone already (the peer reset before we asked)
    client.Close();
    return;
  }
  const std::function<void()> room = RoomAtCap();
  const Governor::Entry entry = governor.Enter(client.Id(), peer.Value(), static_cast<bool>(room));
  switch (entry.door) {
    case Governor::Door::evict_then_admit:
      room();
      [[fallthrough]];
    case Governor::Door::admit:
      stats.openMost = std::max(stats.openMost, ++stats.openNow);
      client.StartAdmitted(peer.Value());
      return;
    default:
      Refuse(client, peer.Value(), entry);
      return;
  }
}

// The connection, of either front end, that has held its slot longest
// without a whole request (ids grow with every connection of both), an
// answered WHOIS client lingering before any; called at once if at all.
std::function<void()> WhoisServer::RoomAtCap() {
  if (!governor.AtCap()) return {};
  ClientConnection* whois = connections.RoomMaker();
  const std::optional<ConnectionId> http = rdap.RoomMaker();
  const bool httpFirst = http && (whois == nullptr ||
                                  (whois->CurrentPhase() != ClientConnection::Phase::lingering && *http < whois->Id()));
  if (httpFirst)
    return [this, id = *http] {
      Shed(SheddingSummary::Cause::evicted);
      rdap.MakeRoom(id);
    };
  if (whois != nullptr) return [this, whois] { MakeRoom(*whois); };
  return {};
}

void WhoisServer::MakeRoom(ClientConnection& room) {
  if (room.CurrentPhase() == ClientConnection::Phase::lingering) {
    room.Close();  // answered: nothing lost
    return;
  }
  // The one that has waited longest without delivering its line.
  Shed(SheddingSummary::Cause::evicted);
  room.End(Ending::evicted);
}

void WhoisServer::Refuse(ClientConnection& client, const PeerAddress& peer, const Governor::Entry& entry) {
  const bool own = entry.door == Governor::Door::refuse_address;
  Shed(own ? SheddingSummary::Cause::refused_address : SheddingSummary::Cause::refused_full);
  std::string line;
  if (entry.withLine) line = refusal_line(own, peer);
  stats.openMost = std::max(stats.openMost, ++stats.openNow);
  ++stats.closedRefused;
  client.StartRefused(peer, std::move(line));
}

// --- queries -----------------------------------------------------------------

void WhoisServer::OnLine(ClientConnection& connection, std::string name) {
  ++stats.queries;
  if (!governor.TakeQueryToken(connection.Id(), loop->now())) {
    ++stats.queriesOverRate;
    Shed(SheddingSummary::Cause::over_rate);
    connection.RefuseQuery(over_rate_line(connection.Peer()));
    return;
  }
  log->Line("lookup name : " + name_for_log(name));
  Query::Begin(road, connection.Id(), std::move(name));
}

void WhoisServer::DeliverAnswer(ConnectionId id, std::string text, lookup::Outcome outcome) {
  ClientConnection* connection = connections.Find(id);
  if (!connection) return;  // the client left, or was closed
  governor.Delivered(id);
  connection->OnAnswer(std::move(text), outcome);
}

void WhoisServer::AskDaemon(ConnectionId id, RequestKind kind, const char* method, std::string body,
                            ReplyHandler handler) {
  DaemonRequest request{method, std::move(body), std::move(handler)};
  const auto asked = governor.Request(id, kind, std::chrono::steady_clock::now());
  switch (asked.what) {
    case Governor::Asked::go:
      SendToDaemon(asked.id, std::move(request));
      return;
    case Governor::Asked::wait:
      waiting.emplace(asked.id, std::move(request));
      return;
    case Governor::Asked::drop:
      return;  // its connection is gone: the query ends with its request unsent
  }
}

bool WhoisServer::HoldLine(ConnectionId id, std::size_t bytes) {
  bool stays = true;
  for (const Governor::Close& close : governor.HoldLine(id, bytes)) {
    if (close.id == id) {
      Shed(SheddingSummary::Cause::line_budget);
      stays = false;  // it ends itself
    } else {
      CloseFor(close.id, close.cause);
    }
  }
  return stays;
}

void WhoisServer::OnClosing(ClientConnection& connection) {
  // Open no more, though its handle is freed only once the close completes.
  if (connection.Started()) --stats.openNow;
  connections.Remove(connection.Id());
  governor.Leave(connection.Id());
}

// --- once a turn -------------------------------------------------------------

void WhoisServer::OnTurn() {
  listener.TurnEnded();
  CarryOutDecisions();
  if (draining && !connections.Owing() && rdap.Owing() == 0) TearDown(false);
}

void WhoisServer::CarryOutDecisions() {
  // A busy request ends its query, changing what is held: decided again
  // until nothing is left to do.
  for (;;) {
    Governor::Decisions& decided = governor.Decide(std::chrono::steady_clock::now());
    if (decided.Empty()) break;
    for (const Governor::Close& close : decided.closes) CloseFor(close.id, close.cause);
    for (const Governor::RequestId id : decided.sends) {
      if (auto request = waiting.extract(id)) SendToDaemon(id, std::move(request.mapped()));
    }
    for (const Governor::RequestId id : decided.busy) {
      auto request = waiting.extract(id);
      if (!request) continue;
      Shed(SheddingSummary::Cause::busy);
      request.mapped().handler(util::Fail(util::Kind::busy, "waited past its bound for the daemon"));
    }
    // Their queries ended while they waited: the handlers end here, outside the governor.
    for (const Governor::RequestId id : decided.dropped) waiting.erase(id);
  }
  WatchExpiry();
}

void WhoisServer::SendToDaemon(Governor::RequestId id, DaemonRequest request) {
  vmq->Ask(request.method, std::move(request.body), [this, id, handler = std::move(request.handler)](Reply reply) {
    // First: its place at the daemon is free, and its time is measured as it is read.
    governor.Finished(id, std::chrono::steady_clock::now(), answered_by_daemon(reply), reply_bytes(reply));
    handler(std::move(reply));
  });
}

void WhoisServer::WatchExpiry() {
  const auto expiry = governor.NextExpiry();
  if (expiry == expiryArmed) return;
  expiryArmed = expiry;
  if (!expiry) {
    expiryTimer->stop();
    return;
  }
  // Past the bound by a millisecond, whatever the timer's grain.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*expiry - std::chrono::steady_clock::now());
  expiryTimer->start(std::max(wait, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1),
                     std::chrono::milliseconds(0));
}

void WhoisServer::CloseFor(ConnectionId id, Governor::Cause cause) {
  ClientConnection* connection = connections.Find(id);
  if (!connection) {
    // An HTTP request's lookup has only its query to lose: answered busy.
    if (rdap.End(id)) Shed(SheddingSummary::Cause::query_budget);
    return;
  }
  switch (cause) {
    case Governor::Cause::line_budget:
      Shed(SheddingSummary::Cause::line_budget);
      connection->End(Ending::line_too_long);
      return;
    case Governor::Cause::answer_budget:
      Shed(SheddingSummary::Cause::answer_budget);
      // Counted with the write limit: it, too, did not take its answer.
      connection->End(Ending::write_limit);
      return;
    case Governor::Cause::query_budget:
      Shed(SheddingSummary::Cause::query_budget);
      // An answer not taken is counted with the write limit, as ever; a
      // query still composing has not reached its client either.
      connection->End(Ending::write_limit);
      return;
  }
}

// --- what the operator sees --------------------------------------------------

void WhoisServer::Shed(SheddingSummary::Cause cause) {
  summary.Count(cause);
  shedSinceStart.Count(cause);
  if (!summaryTimer->active()) summaryTimer->start(kSummaryInterval, std::chrono::milliseconds(0));
}

void WhoisServer::OnSummaryTimer() {
  std::optional<SheddingSummary::Holder> busiest;
  if (auto holder = governor.Busiest()) busiest = SheddingSummary::Holder{holder->first, holder->second};
  util::print_line(stderr, summary.Line(busiest));
  summary.Clear();
}

void WhoisServer::LogLine(std::string_view line) {
  // Before Listen standard output is still the plain stream; from then on
  // every serving line shares one queue, so none blocks the loop and they
  // keep their order.
  if (log) {
    log->Line(line);
  } else {
    util::print_line(stdout, line);
  }
}

// --- the drain and the teardown ----------------------------------------------

void WhoisServer::OnEndSignal() {
  if (draining) {
    TearDown(false);  // a second signal: no more waiting
    return;
  }
  BeginDrain();
}

void WhoisServer::BeginDrain() {
  draining = true;
  // Under socket activation systemd keeps its own copy of the socket, so
  // clients that connect from now on wait in its queue for the next process.
  listener.Close();
  rdap.StopListening();
  // Kept referenced: the drain holds the loop until its limit. The turn
  // ends it sooner once nothing is owed.
  drainTimer->start(limits.drainLimit, std::chrono::milliseconds(0));
}

void WhoisServer::TearDown(bool tellWaiting) {
  if (tornDown) return;
  tornDown = true;
  draining = true;
  listener.Close();
  connections.CloseAll(tellWaiting ? std::optional<std::string_view>(kRestartingLine) : std::nullopt);
  rdap.Close();
  waiting.clear();  // their queries' connections are closed: never sent
  if (metricsServer) metricsServer->Close();
  summaryTimer->close();
  trimTimer->close();
  drainTimer->close();
  expiryTimer->close();
  // Once closed, libuv leaves these signals at their default action: a
  // further SIGTERM or SIGINT during the last closes ends the process at
  // once, as one does before serving.
  statsSignal->close();
  termSignal->close();
  intSignal->close();
  std::signal(SIGUSR1, SIG_IGN);  // as before serving
  stopper->close();
  turn->close();
  log->Close();
  // Last: the handlers it ends find no connection to answer.
  vmq->Close();
}
