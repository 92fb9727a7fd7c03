#pragma once
// The WHOIS service: listens on one IPv4 address, reads one query line per
// connection, asks the name-system daemon about the name and writes one
// plain-text answer, then closes the connection.
//
// Always owned through std::shared_ptr (connections hold it). Threads:
//  - the loop thread, the one that calls MainLoop (or Listen and Run): the
//    listener, every connection (ClientConnection), the admission state, the
//    deadlines, the counters;
//  - the messaging library's threads: request callbacks, which compose
//    answers and hand them over through the outbox (AnswerOutbox), the one
//    hand-over between the two.
// Each method says which thread may call it.
//
// Destruction (loop thread, after Run has returned or before Listen): the
// daemon link goes first, and its destructor runs every request callback
// still pending, so no callback outlives the server it points to.

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "crypto/decrypt_value.h"
#include "daemon/resolve.h"
#include "daemon/vmq.h"
#include "server/admission.h"
#include "server/answer_composer.h"
#include "server/answer_outbox.h"
#include "server/bind_address.h"
#include "server/deadline_list.h"
#include "server/limits.h"
#include "server/byte_budget.h"
#include "server/shedding_summary.h"
#include "server/stats.h"
#include "vns/vns_type.h"
#include "uvw/uvw.h"

class ClientConnection;
struct PendingQuery;

class WhoisServer : public std::enable_shared_from_this<WhoisServer> {
 public:
  // Builds the daemon link (which starts the messaging library and asks for
  // the connection without waiting for it). The address is (host, port), a
  // host name or IPv4 address and a service name or port number, looked up
  // only by Listen. Errors of the messaging library are raised. Any thread;
  // the one that then calls MainLoop or Listen becomes the loop thread.
  WhoisServer(std::string rpcurl, std::pair<std::string, std::string> bindAddress, bool verbose);
  // The same, under `limits` instead of the defaults.
  WhoisServer(std::string rpcurl, std::pair<std::string, std::string> bindAddress, bool verbose,
              const Limits& limits);
  ~WhoisServer();

  // Listen, then Run. Returns the process exit status: 1 when the address
  // cannot be looked up or bound or listened on (one line on standard error
  // says why), 0 when the loop ran out of work (after Stop). Loop thread.
  int MainLoop();
  // Looks up and binds the address and listens; 0, or 1 as above. Loop thread.
  int Listen();
  // Runs the loop until Stop has closed everything. Loop thread.
  void Run();
  // Any thread, once Listen has returned 0: closes the listener and every
  // connection (no answers), so that Run returns.
  void Stop();
  // Before Listen: port "0" then lets the kernel choose (for tests). Loop thread.
  void AllowAnyFreePort() { portChoice = PortChoice::any_free; }
  // The port listened on, once Listen has returned 0. Loop thread.
  unsigned Port() const;
  // The operator's counters. Loop thread.
  const ServerStats& Stats() const { return stats; }

  // Prepares a new, not yet accepted connection: its handlers and its
  // ClientConnection. Loop thread.
  void setupConnection(std::shared_ptr<uvw::TCPHandle> connection);

  // The bytes of one read on a connection; starts the query once its line is
  // complete. Loop thread.
  void HandleConnRead(uvw::TCPHandle& connection, const char* data, std::uint32_t length);

  // Asks the daemon for the sealed value of the record of `type` for the name
  // whose hash is `nameHash` (passed on as it is), opens it under `name`'s key
  // and calls `completion` with the address, or with none, exactly once, on a
  // messaging-library thread. Type none asks nothing and completes at once,
  // on the calling thread. Errors while the request is handed over are
  // raised. Any thread.
  template <typename Completion>
  void AsyncGetAddress(std::string nameHash, std::string name, VNSType type, Completion completion);

 private:
  friend class ClientConnection;

  // Loop thread, all of them.
  void OnConnection(uvw::TCPHandle& listener);
  void OnListenerError(const uvw::ErrorEvent& error);
  void OnStop();
  void Admit(ClientConnection& connection, const PeerAddress& peer);
  void Refuse(ClientConnection& connection, const PeerAddress& peer, Admission::Verdict verdict);
  void EnforceLineBudget();
  void EnforceAnswerBudget();
  void Shed(SheddingSummary::Cause cause, const PeerAddress& peer);
  void OnSummaryTimer();
  void DeliverAnswer(FinishedAnswer answer);
  // Messaging-library threads (the I/O thread, or a worker).
  void ContinueAnswer(std::shared_ptr<PendingQuery> query);
  void ReportStats() const;

  const Limits limits;
  const rpc::ReplyLimits replyLimits;  // the reply part of `limits`, for the readers
  std::shared_ptr<uvw::Loop> loop;
  std::pair<std::string, std::string> bindAddress;
  PortChoice portChoice = PortChoice::named;

  // Loop thread only, from here to `stats`.
  std::shared_ptr<uvw::TCPHandle> listener;
  std::shared_ptr<uvw::AsyncHandle> stopper;  // set by Listen; send() from any thread
  bool serving = false;  // listening: from then on a failed accept is not fatal
  std::unordered_set<ClientConnection*> connections;  // every one not yet closed
  Admission admission;
  std::size_t refusing = 0;  // refused connections still being ended
  ByteBudget lineBudget;
  ByteBudget answerBudget;
  std::unique_ptr<DeadlineList> idleDeadlines;     // reading: oldest first, the eviction order
  std::unique_ptr<DeadlineList> writeDeadlines;    // writing: progress within writeLimit
  std::unique_ptr<DeadlineList> lingerDeadlines;   // lingering after an answer
  std::unique_ptr<DeadlineList> refusalDeadlines;  // lingering after a refusal
  SheddingSummary summary;
  std::shared_ptr<uvw::TimerHandle> summaryTimer;
  std::shared_ptr<uvw::TimerHandle> trimTimer;  // gives a flood's memory back
  ServerStats stats;

  // Internally locked; Post from any thread. Declared before `vmq` so that
  // it outlives the callbacks the daemon link runs as it is destroyed.
  std::unique_ptr<AnswerOutbox> outbox;
  // Thread-safe (the messaging library's own contract); set once.
  std::shared_ptr<VMQ> vmq;
  // SIGUSR1 writes the statistics block; handled on the loop thread, which
  // owns the counters, so reading them needs no lock.
  std::shared_ptr<uvw::SignalHandle> statsSignal;
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
};

template <typename Completion>
void WhoisServer::AsyncGetAddress(std::string nameHash, std::string name, VNSType type,
                                  Completion completion) {
  if (type == VNSType::none) {
    completion(ResolvedAddress{});
    return;
  }
  std::string body = rpc::resolve_request_body(nameHash, type);
  vmq->client.request(
      vmq->conn, rpc::kResolveEndpoint,
      [completion = std::move(completion), name = std::move(name), type, bounds = replyLimits](
          bool success, std::vector<std::string> parts) mutable {
        completion(rpc::read_resolve_reply(success, parts, name, type, bounds));
      },
      std::move(body));
}
