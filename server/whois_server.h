#pragma once
// The WHOIS service: listens on one IPv4 address (or the socket systemd
// hands over), reads one query line per connection, asks the name-system
// daemon about the name and writes one plain-text answer, then closes the
// connection.
//
// One thread: the one that calls MainLoop (or Listen and Run) runs the loop,
// and with it the listener, every connection, every query and the daemon
// link. Every method but Stop is for that thread.
//
// The assembly: the WHOIS front end (whois/), the limits (limits/, one
// Governor that decides once a turn of the loop), the operator's view (ops/)
// and the daemon link, wired on one loop. Each turn, before the loop polls,
// the server carries out what the governor decided (closes, then the daemon
// requests whose turn it is, then those that waited too long, failed as
// busy), and during the drain looks whether it is done. Every daemon request
// of a query goes through the governor's one queue, by the client's source.
//
// Ending: SIGTERM or SIGINT (or Stop) begins the drain. The listener closes
// (a socket from systemd stays open there, so new clients wait in its
// queue); connections already accepted may still deliver their line, and
// queries in flight are answered, for at most Limits::drainLimit. Then, or
// as soon as no connection still owes an answer, everything is closed in
// order: connections, timers, signal handles, the daemon link; Run returns
// once their closes complete. At the drain limit a query still waiting for
// its answer is told "; the server is restarting, try again later" (as much
// of it as its socket takes at once); what else waits is dropped. A second
// signal during the drain closes everything at once, with no word.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/vmq.h"
#include "limits/governor.h"
#include "limits/limits.h"
#include "limits/shedding_summary.h"
#include "lookup/query.h"
#include "metrics/metrics_server.h"
#include "ops/log_output.h"
#include "ops/stats.h"
#include "server/daemon_request.h"
#include "server/rdap_front.h"
#include "uvw/uvw.h"
#include "whois/answer_text.h"
#include "whois/bind_address.h"
#include "whois/connection_host.h"
#include "whois/connection_table.h"
#include "whois/listener.h"

class ClientConnection;

class WhoisServer {
 public:
  // Builds the daemon link on the process's default loop (which starts the
  // messaging library and asks for the connection without waiting for it).
  // The address is (host, port), a host name or IPv4 address and a service
  // name or port number, looked up only by Listen. Errors of the messaging
  // library are raised. The calling thread becomes the loop thread.
  WhoisServer(std::string rpcurl, std::pair<std::string, std::string> bindAddress, bool verbose);
  // The same, under `limits` instead of the defaults.
  WhoisServer(std::string rpcurl, std::pair<std::string, std::string> bindAddress, bool verbose, const Limits& limits);
  // After Run has returned, or before Listen. Closes the daemon link if
  // Run has not.
  ~WhoisServer();
  WhoisServer(const WhoisServer&) = delete;
  WhoisServer& operator=(const WhoisServer&) = delete;

  // Listen, then Run. Returns the process exit status: 1 when the address
  // cannot be looked up or bound or listened on (one line on standard error
  // says why), 0 when the server has ended (see the top of this file).
  int MainLoop();
  // Looks up and binds the address and listens; 0, or 1 as above.
  int Listen();
  // Runs the loop until the server has ended and every handle is closed.
  void Run();
  // Any thread, once Listen has returned 0 and while Run has not: as
  // SIGTERM (a second call, as a second signal).
  void Stop();
  // Before Listen: also serve HTTP (RDAP and the lookup page) on
  // `listenFd`, a listening TCP socket owned from then on. Listen starts it
  // (1 when it cannot); the drain and the teardown cover it as WHOIS.
  // `whoisHost`: the operator's name for this WHOIS service (-n), which
  // RDAP answers give as port43; empty: none.
  void ServeHttp(int listenFd, std::string whoisHost = {}) {
    httpFd = listenFd;
    httpWhoisHost = std::move(whoisHost);
  }
  // Before Listen: also serve the metrics and the health check on
  // `listenFd` (owned from then on), until the teardown.
  void ServeMetrics(int listenFd) { metricsFd = listenFd; }
  // Before Listen: port "0" then lets the kernel choose (for tests).
  void AllowAnyFreePort() { portChoice = PortChoice::any_free; }
  // The port listened on, once Listen has returned 0.
  unsigned Port() const { return listener.Port(); }
  // The operator's counters.
  const ServerStats& Stats() const { return stats; }

 private:
  // Closes what Listen made and returns 1.
  int GiveUp();
  void StartTimersAndSignals();
  ConnectionHost MakeConnectionHost();
  QueryRoad MakeRoad();
  RdapFront::Wiring MakeRdapWiring();
  // The road's result, to the WHOIS connection or the HTTP request it is for.
  void Dispatch(ConnectionId id, lookup::LookupResult result);

  // A connection accepted: admitted, refused, or admitted in the place of
  // another (the room maker).
  void OnAccepted(uvw::TCPHandle& handle);
  std::function<void()> RoomAtCap();
  void MakeRoom(ClientConnection& room);
  void Refuse(ClientConnection& connection, const PeerAddress& peer, const Governor::Entry& entry);
  void OnLine(ClientConnection& connection, std::string name);
  // The one place an answer reaches its connection.
  void DeliverAnswer(ConnectionId id, std::string text, lookup::Outcome outcome);
  // A daemon request of `id`'s query waits for its turn in the governor.
  void AskDaemon(ConnectionId id, RequestKind kind, const char* method, std::string body, ReplyHandler handler);
  // What `id`'s line holds now; false when the line budget ends it (other
  // holders it closes at once).
  bool HoldLine(ConnectionId id, std::size_t bytes);
  void OnClosing(ClientConnection& connection);

  // Once a turn, before the loop polls: a new accept batch, what the
  // governor decided, and whether the drain is done.
  void OnTurn();
  void CarryOutDecisions();
  void SendToDaemon(Governor::RequestId id, DaemonRequest request);
  // A turn is due when the oldest waiting daemon request passes its bound.
  void WatchExpiry();
  void CloseFor(ConnectionId id, Governor::Cause cause);

  void Shed(SheddingSummary::Cause cause);
  void OnSummaryTimer();
  void ReportStats() const;
  // The figures the metrics listener shows, as of now.
  MetricsSnapshot Metrics() const;
  int StartMetrics();

  // The drain, then the teardown (see the top of this file).
  void OnEndSignal();
  void BeginDrain();
  // One line on standard output, through `log` once it exists.
  void LogLine(std::string_view line);
  // `tellWaiting`: a query still waiting is given the restarting notice.
  void TearDown(bool tellWaiting);

  const Limits limits;
  std::shared_ptr<uvw::Loop> loop;
  std::pair<std::string, std::string> bindAddress;
  PortChoice portChoice = PortChoice::named;

  Listener listener;
  std::shared_ptr<uvw::PrepareHandle> turn;  // runs OnTurn
  bool draining = false;
  bool tornDown = false;
  ConnectionHost host;          // the connections' view of the server
  ConnectionTable connections;  // every one whose close has not begun
  Governor governor;
  // What the daemon requests waiting in the governor need to be sent.
  WaitingRequests waiting;
  SheddingSummary summary;
  std::shared_ptr<uvw::TimerHandle> summaryTimer;
  std::shared_ptr<uvw::TimerHandle> trimTimer;   // gives a flood's memory back
  std::shared_ptr<uvw::TimerHandle> drainTimer;  // the drain's limit, then the teardown
  // Wakes the loop when a waiting daemon request passes its bound, so that a
  // stalled daemon cannot keep it waiting longer.
  std::shared_ptr<uvw::TimerHandle> expiryTimer;
  std::optional<std::chrono::steady_clock::time_point> expiryArmed;
  ServerStats stats;
  // Standard output while serving: never blocks the loop.
  std::unique_ptr<LogOutput> log;

  // Declared before the queries' road, which refers to it.
  std::unique_ptr<VMQ> vmq;
  QueryRoad road;
  // The HTTP front end, when ServeHttp gave it a socket.
  int httpFd = -1;
  std::string httpWhoisHost;
  RdapFront rdap;
  // The metrics listener, when ServeMetrics gave it a socket; and what was
  // shed since start, which it shows.
  int metricsFd = -1;
  std::unique_ptr<metrics::MetricsServer> metricsServer;
  SheddingSummary shedSinceStart;

  // SIGUSR1 writes the statistics block; SIGTERM and SIGINT end the server.
  std::shared_ptr<uvw::SignalHandle> statsSignal;
  std::shared_ptr<uvw::SignalHandle> termSignal;
  std::shared_ptr<uvw::SignalHandle> intSignal;
  // Stop's wake-up, the one handle another thread may touch.
  std::shared_ptr<uvw::AsyncHandle> stopper;
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
};
