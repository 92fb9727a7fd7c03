#include "server/whois_server.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

#include "whois/bind_address.h"
#include "whois/client_connection.h"
#include "ops/heap_trim.h"
#include "ops/log_escape.h"
#include "ops/resident_memory.h"
#include "whois/socket_activation.h"
#include "ops/stats_report.h"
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
// How long a daemon request waits for its reply: the daemon answers in
// milliseconds, so this only bounds how long a lost request holds its query.
constexpr std::chrono::milliseconds kRequestTimeout{15000};

// Once the server's own signal handles are closed, libuv leaves their
// signals at the default action: a further SIGTERM or SIGINT during the last
// closes still ends the process at once, with status 0 (and SIGUSR1 is
// ignored, as before serving).
void end_at_once(int) { _exit(0); }

// What an owners reply is reckoned to cost before one has come: the most one
// can cost (224 KiB under the default limits, 146 in flight at once), yet
// never so much that fewer than 64 requests could be in flight.
std::size_t first_reply_estimate(const Limits& limits) {
  return std::min(reply_cost_bound(limits), limits.maxQueryBytes / 64);
}

}  // namespace

WhoisServer::WhoisServer(std::string rpcurl, std::pair<std::string, std::string> address, bool verbose)
    : WhoisServer(std::move(rpcurl), std::move(address), verbose, Limits{}) {}

WhoisServer::WhoisServer(std::string rpcurl, std::pair<std::string, std::string> address, bool verbose,
                         const Limits& limits)
    : limits(limits),
      loop(uvw::Loop::getDefault()),
      bindAddress(std::move(address)),
      admission(limits.maxConnections, limits.maxConnectionsPerAddress),
      lineBudget(limits.maxPendingLineBytes),
      answerBudget(limits.maxPendingAnswerBytes),
      queryBudget(limits.maxQueryBytes, first_reply_estimate(limits)),
      queryRate(limits.queryRate, limits.queryBurst, limits.maxRateAddresses),
      vmq(std::make_unique<VMQ>(*loop, std::move(rpcurl), verbose, VMQOptions{kRequestTimeout, limits.maxReplyBytes, [this](std::string_view line) { LogLine(line); }})),
      road{*vmq, reply_limits_of(limits),
           [this](ConnectionId id, std::string text, AnswerOutcome outcome) {
             DeliverAnswer(id, std::move(text), outcome);
           },
           [this](ConnectionId id, std::function<void()> send) { AdmitRequest(id, std::move(send)); },
           [this](ConnectionId id, std::size_t bytes) { return ChargeQuery(id, bytes); },
           [this](ConnectionId id) {
             // A further request of the query is charged to its client's
             // address as a query is; none for a client that is gone.
             const auto found = connections.find(id);
             return found != connections.end() && queryRate.TryTake(found->second->Peer(), loop->now());
           },
           [this](bool shown) {
             ++stats.otherFormAsked;
             stats.otherFormShown += shown;
           }},
      host(MakeConnectionHost()) {}

WhoisServer::~WhoisServer() { vmq->Close(); }

ConnectionHost WhoisServer::MakeConnectionHost() {
  ConnectionHost made;
  made.maxLine = limits.maxLine;
  made.lineComplete = [this](ClientConnection& c, std::string name) { OnLine(c, std::move(name)); };
  made.shareChanged = [this](ClientConnection& c, Budget budget, std::size_t was, std::size_t now) {
    OnShareChanged(c, budget, was, now);
  };
  made.answered = [this](ClientConnection& c, AnswerOutcome outcome) { CountAnswer(outcome, c.QueryAt()); };
  made.ended = [this](ClientConnection&, Ending why) { CountEnding(why); };
  made.lingering = [this](ClientConnection&) { CheckDrained(); };
  made.closing = [this](ClientConnection& c) { OnClosing(c); };
  made.closed = [](ClientConnection&) {};
  return made;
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
    return GiveUp();
  }
  const std::optional<int> passedFd = passed.Value();
  const auto& [hostName, port] = bindAddress;
  std::optional<sockaddr_storage> chosen;
  if (!passedFd) {
    chosen = look_up_bind_address(*loop, hostName, port, portChoice);
    if (!chosen) return GiveUp();
  }

  listener = loop->resource<uvw::TCPHandle>();
  listener->on<uvw::ListenEvent>([this](uvw::ListenEvent&, uvw::TCPHandle& handle) { OnConnection(handle); });
  listener->on<uvw::ErrorEvent>([this](uvw::ErrorEvent& error, uvw::TCPHandle&) { OnListenerError(error); });
  if (passedFd) {
    if (listener->open(*passedFd) != 0) return GiveUp();
    util::print_line(stdout, "serving socket from systemd: " + socket_activation::address_text(listener->sock()));
  } else {
    util::print_line(stdout, "bind to " + hostName + " on " + port);
    if (listener->bind(uvw::as_sockaddr(*chosen)) != 0) return GiveUp();
  }
  // On a passed socket this only sets the backlog: systemd listens already.
  if (listener->listen(limits.listenBacklog) != 0) return GiveUp();
  serving = true;

  const auto expire = [](ClientConnection& connection) { connection.OnDeadline(); };
  idleDeadlines = std::make_unique<ConnectionHost::Deadlines>(*loop, limits.idleLimit, expire);
  writeDeadlines = std::make_unique<ConnectionHost::Deadlines>(*loop, limits.writeLimit, expire);
  lingerDeadlines = std::make_unique<ConnectionHost::Deadlines>(*loop, limits.lingerLimit, expire);
  refusalDeadlines = std::make_unique<ConnectionHost::Deadlines>(*loop, limits.refusalLinger, expire);
  host.idle = idleDeadlines.get();
  host.write = writeDeadlines.get();
  host.linger = lingerDeadlines.get();
  host.refusal = refusalDeadlines.get();
  summaryTimer = loop->resource<uvw::TimerHandle>();
  summaryTimer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { OnSummaryTimer(); });
  summaryTimer->unref();
  trimTimer = loop->resource<uvw::TimerHandle>();
  trimTimer->on<uvw::TimerEvent>([](uvw::TimerEvent&, uvw::TimerHandle&) { trim_free_heap(kKeptFreeHeap); });
  trimTimer->unref();
  trimTimer->start(kTrimInterval, kTrimInterval);
  drainTimer = loop->resource<uvw::TimerHandle>();
  drainTimer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { TearDown(); });
  turnEnd = loop->resource<uvw::CheckHandle>();
  turnEnd->on<uvw::CheckEvent>([this](uvw::CheckEvent&, uvw::CheckHandle&) { OnTurnEnd(); });
  turnEnd->unref();
  turnEnd->start();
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
  std::fflush(stdout);  // the start-up lines come first
  log = std::make_unique<LogOutput>(*loop, STDOUT_FILENO, LogOutput::kDefaultBuffer);
  return 0;
}

int WhoisServer::GiveUp() {
  if (listener) listener->close();
  vmq->Close();
  loop->run();  // completes the closes
  return 1;
}

// The daemon link's figures in the report's terms.
static DaemonFigures daemon_figures(const DaemonCounters& counters) {
  DaemonFigures figures;
  figures.connected = counters.connected;
  figures.reconnections = counters.reconnections;
  figures.oversizeReplies = counters.oversizeReplies;
  figures.sent = counters.sent;
  figures.refused = counters.refused;
  figures.timedOut = counters.timedOut;
  figures.noConnection = counters.notConnected;
  return figures;
}

void WhoisServer::ReportStats() const {
  StatsReportInput input;
  input.server = Stats();
  input.daemon = daemon_figures(vmq->Counters());
  input.residentBytes = resident_bytes();
  input.uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt);
  log->Line(stats_report(input));
}

void WhoisServer::Run() {
  loop->run();
  if (log) log->Flush();  // what is still held goes out now, waiting a little at most
}

void WhoisServer::Stop() { stopper->send(); }

unsigned WhoisServer::Port() const { return uvw::port_of(listener->sock()); }

void WhoisServer::OnEndSignal() {
  if (draining) {
    TearDown();  // a second signal: no more waiting
    return;
  }
  BeginDrain();
}

void WhoisServer::BeginDrain() {
  draining = true;
  // Under socket activation systemd keeps its own copy of the socket, so
  // clients that connect from now on wait in its queue for the next process.
  listener->close();
  // Kept referenced: the drain holds the loop until its limit.
  drainTimer->start(limits.drainLimit, std::chrono::milliseconds(0));
  CheckDrained();
}

void WhoisServer::CheckDrained() {
  if (!draining || tornDown) return;
  // A connection still reading may yet deliver its line; one lingering has
  // its answer out and only waits for the client's end.
  const bool owing = std::any_of(connections.begin(), connections.end(), [](const auto& entry) {
    return entry.second->CurrentPhase() < ClientConnection::Phase::lingering;
  });
  if (owing) return;
  // Torn down on the next turn of the loop, with no connection's handler
  // on the stack.
  drainTimer->start(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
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

void WhoisServer::TearDown() {
  if (tornDown) return;
  tornDown = true;
  draining = true;
  listener->close();
  // Closing takes each out of the table; what they still wait for is dropped.
  while (!connections.empty()) connections.begin()->second->Close();
  idleDeadlines->Close();
  writeDeadlines->Close();
  lingerDeadlines->Close();
  refusalDeadlines->Close();
  summaryTimer->close();
  trimTimer->close();
  drainTimer->close();
  statsSignal->close();
  termSignal->close();
  intSignal->close();
  std::signal(SIGTERM, end_at_once);
  std::signal(SIGINT, end_at_once);
  std::signal(SIGUSR1, SIG_IGN);
  stopper->close();
  turnEnd->close();
  log->Close();
  // Last: the handlers it ends find no connection to answer.
  vmq->Close();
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
  const ConnectionId id = ++lastId;
  ClientConnection& client = ClientConnection::Attach(*connection, host, id);
  connections.emplace(id, &client);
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
  ClientConnection* room = admission.Open() >= limits.maxConnections ? RoomMaker() : nullptr;
  const Admission::Verdict verdict = admission.Consider(peer.Value(), room != nullptr);
  switch (verdict) {
    case Admission::Verdict::evict_then_admit:
      if (room->CurrentPhase() == ClientConnection::Phase::lingering) {
        room->Close();  // answered: nothing lost
      } else {
        // The one that has waited longest without delivering its line.
        Shed(SheddingSummary::Cause::evicted);
        room->End(Ending::evicted);
      }
      [[fallthrough]];
    case Admission::Verdict::admit:
      Admit(client, peer.Value());
      return;
    default:
      Refuse(client, peer.Value(), verdict);
      return;
  }
}

void WhoisServer::Admit(ClientConnection& client, const PeerAddress& peer) {
  admission.Add(peer);
  stats.openMost = std::max(stats.openMost, ++stats.openNow);
  client.StartAdmitted(peer);
}

void WhoisServer::Refuse(ClientConnection& client, const PeerAddress& peer, Admission::Verdict verdict) {
  const bool own = verdict == Admission::Verdict::refuse_address;
  Shed(own ? SheddingSummary::Cause::refused_address : SheddingSummary::Cause::refused_full);
  std::string line;
  if (refusing < limits.maxRefusedConnections) {
    line = own ? "; too many connections from " + peer.Text() + ", try again later"
               : std::string("; too many connections, try again later");
    ++refusing;
  }
  stats.openMost = std::max(stats.openMost, ++stats.openNow);
  ++stats.closedRefused;
  client.StartRefused(peer, std::move(line));
}

void WhoisServer::OnLine(ClientConnection& connection, std::string name) {
  ++stats.queries;
  if (!ChargeQuery(connection)) return;
  log->Line("lookup name : " + name_for_log(name));
  Query::Begin(road, connection.Id(), std::move(name));
}

bool WhoisServer::ChargeQuery(ClientConnection& connection) {
  if (queryRate.TryTake(connection.Peer(), loop->now())) return true;
  ++stats.queriesOverRate;
  Shed(SheddingSummary::Cause::over_rate);
  connection.RefuseQuery("; too many queries from " + connection.Peer().Text() + ", try again later");
  return false;
}

void WhoisServer::DeliverAnswer(ConnectionId id, std::string text, AnswerOutcome outcome) {
  const auto found = connections.find(id);
  if (found == connections.end()) return;  // the client left, or was closed
  // From here the answer is the connection's share, charged as such.
  queryBudget.Charge(id, 0);
  found->second->OnAnswer(std::move(text), outcome);
  SendWaitingRequests();
}

void WhoisServer::AdmitRequest(ConnectionId id, std::function<void()> send) {
  const auto found = connections.find(id);
  if (found == connections.end()) return;  // gone: the query ends with its request unsent
  if (queryBudget.Ask(id, found->second->Peer())) {
    send();
    return;
  }
  ++stats.requestsWaited;
  waitingRequests[id] = std::move(send);
}

bool WhoisServer::ChargeQuery(ConnectionId id, std::size_t bytes) {
  if (!connections.contains(id)) return false;
  queryBudget.Charge(id, bytes);
  EnforceQueryBudget();
  const bool kept = connections.contains(id);
  SendWaitingRequests();
  return kept;
}

void WhoisServer::EnforceQueryBudget() {
  while (queryBudget.Over()) {
    const auto holder = queryBudget.Largest();
    if (!holder) return;  // reservations alone: the replies they wait for will be charged
    const auto found = connections.find(*holder);
    if (found == connections.end()) {  // not a connection's: cannot happen, but never loop on it
      queryBudget.Release(*holder);
      continue;
    }
    ClientConnection& largest = *found->second;
    Shed(SheddingSummary::Cause::query_budget);
    // An answer not taken is counted with the write limit, as ever; a query
    // still composing has not reached its client either.
    largest.End(Ending::write_limit);
  }
}

void WhoisServer::SendWaitingRequests() {
  if (sendingWaiting) return;  // a request sent below may end its query at once
  sendingWaiting = true;
  while (auto id = queryBudget.NextToSend()) {
    const auto found = waitingRequests.find(*id);
    if (found == waitingRequests.end()) continue;
    std::function<void()> send = std::move(found->second);
    waitingRequests.erase(found);
    send();
  }
  sendingWaiting = false;
}

void WhoisServer::OnShareChanged(ClientConnection& connection, Budget budget, std::size_t was, std::size_t now) {
  ByteBudget<ClientConnection>& shared = budget == Budget::line ? lineBudget : answerBudget;
  shared.Change(connection, was, now);
  if (budget == Budget::answer) {
    // The answer waiting for its client is the last of what its query holds.
    if (now == 0) {
      queryBudget.Release(connection.Id());
    } else {
      queryBudget.Charge(connection.Id(), now);
      EnforceQueryBudget();
    }
    SendWaitingRequests();
  }
  if (now < was) return;  // only growth can pass the budget
  while (shared.Over()) {
    ClientConnection& largest = *shared.Largest();
    if (budget == Budget::line) {
      Shed(SheddingSummary::Cause::line_budget);
      largest.End(Ending::line_too_long);
    } else {
      Shed(SheddingSummary::Cause::answer_budget);
      // Counted with the write limit: it, too, did not take its answer.
      largest.End(Ending::write_limit);
    }
  }
}

void WhoisServer::CountAnswer(AnswerOutcome outcome, std::chrono::steady_clock::time_point lineAt) {
  switch (outcome) {
    case AnswerOutcome::records: ++stats.answersRecords; break;
    case AnswerOutcome::no_results: ++stats.answersNoResults; break;
    case AnswerOutcome::cannot_find: ++stats.answersCannotFind; break;
    case AnswerOutcome::exception: ++stats.answersException; break;
  }
  stats.answerTimes.Record(std::chrono::steady_clock::now() - lineAt);
}

void WhoisServer::CountEnding(Ending why) {
  switch (why) {
    case Ending::empty_line: ++stats.closedEmptyLine; break;
    case Ending::line_too_long: ++stats.closedLineTooLong; break;
    case Ending::idle: ++stats.closedIdle; break;
    case Ending::evicted: ++stats.closedEvicted; break;
    case Ending::refused: ++stats.closedRefused; break;
    case Ending::write_limit: ++stats.closedWriteLimit; break;
    case Ending::client_gone: ++stats.closedClientGone; break;
  }
}

void WhoisServer::OnClosing(ClientConnection& connection) {
  if (connection.Admitted()) admission.Remove(connection.Peer());
  if (connection.Refusing()) --refusing;
  // Open no more, though its handle is freed only once the close completes.
  if (connection.Started()) --stats.openNow;
  connections.erase(connection.Id());
  queryBudget.Release(connection.Id());
  waitingRequests.erase(connection.Id());  // its query ends unsent
  SendWaitingRequests();
  CheckDrained();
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
