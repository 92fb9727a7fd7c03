#pragma once
// The WHOIS service: listens on one IPv4 address, reads one query line per
// connection, asks the name-system daemon about the name and writes one
// plain-text answer, then closes the connection.
//
// Always owned through std::shared_ptr (it hands out references to itself).
// Everything that touches the loop or a connection runs on the loop thread,
// which is the thread that calls MainLoop. Answers are composed on the
// messaging library's threads and handed back through the outbox.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "crypto/decrypt_value.h"
#include "server/stats.h"
#include "daemon/resolve.h"
#include "daemon/vmq.h"
#include "vns/vns_type.h"
#include "uvw/uvw.h"

class AnswerOutbox;
class DeadlineList;
struct ClientSession;
struct PendingQuery;

class WhoisServer : public std::enable_shared_from_this<WhoisServer> {
 public:
  // A connection that has not delivered its query line by then is closed.
  static constexpr std::chrono::milliseconds idleLimit{30000};
  // Pending connections the kernel may hold (it caps this at somaxconn). A
  // burst beyond it costs each client a one-second SYN retry.
  static constexpr int listenBacklog = 4096;
  // How long a client may keep its side open once its answer is complete.
  static constexpr std::chrono::milliseconds lingerLimit{5000};

  // Builds the daemon link (which starts the messaging library and asks for
  // the connection without waiting for it). The address is (host, port), a
  // host name or IPv4 address and a service name or port number, looked up
  // only by MainLoop. Errors of the messaging library are raised.
  WhoisServer(std::string rpcurl, std::pair<std::string, std::string> bindAddress, bool verbose);
  ~WhoisServer();

  // Looks up and binds the address, listens and runs the loop on the calling
  // thread. Returns the process exit status: 1 when the address cannot be
  // looked up or bound or listened on (one line on standard error says why),
  // 0 when the loop ran out of work.
  int MainLoop();

  // The operator's counters since start. Loop thread only.
  const ServerStats& Stats() const { return stats; }

  // Prepares a new, not yet accepted connection: its handlers and its session.
  void setupConnection(std::shared_ptr<uvw::TCPHandle> connection);

  // The bytes of one read on a connection (loop thread).
  void HandleConnRead(uvw::TCPHandle& connection, const char* data, std::uint32_t length);

  // Asks the daemon for the sealed value of the record of `type` for the name
  // whose hash is `nameHash` (passed on as it is), opens it under `name`'s key
  // and calls `completion` with the address, or with none, exactly once, on a
  // messaging-library thread. Type none asks nothing and completes at once,
  // on the calling thread. Errors while the request is handed over are raised.
  template <typename Completion>
  void AsyncGetAddress(std::string nameHash, std::string name, VNSType type, Completion completion);

 private:
  void OnConnection(uvw::TCPHandle& listener);
  void OnListenerError(const uvw::ErrorEvent& error);
  void ContinueAnswer(std::shared_ptr<PendingQuery> query);
  void DeliverAnswer(std::shared_ptr<uvw::TCPHandle> connection, std::string answer);
  void ReportStats() const;
  static void SetDeadline(uvw::TCPHandle& connection, ClientSession& session, DeadlineList* list);

  std::shared_ptr<uvw::Loop> loop;
  std::shared_ptr<uvw::TCPHandle> listener;
  std::shared_ptr<VMQ> vmq;
  std::pair<std::string, std::string> bindAddress;

  bool serving = false;  // listening: from then on a failed accept is not fatal
  std::unique_ptr<AnswerOutbox> outbox;
  std::unique_ptr<DeadlineList> idleDeadlines;
  std::unique_ptr<DeadlineList> lingerDeadlines;

  ServerStats stats;  // bumped on the loop thread only, so plain integers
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
      vmq->conn, rpc::resolve_endpoint,
      [completion = std::move(completion), name = std::move(name), type](
          bool success, std::vector<std::string> parts) mutable {
        completion(rpc::read_resolve_reply(success, parts, name, type));
      },
      std::move(body));
}
