#pragma once
// RdapServer: the HTTP front end (RDAP JSON and the lookup page) on the
// server's libuv loop. HTTP itself is GNU libmicrohttpd's, driven from the
// loop by http::MhdDriver (http/mhd_driver.h), with no thread of its own. A request whose answer needs a lookup is
// suspended in the library until the host's `done` comes, so nothing blocks.
//
// At the cap of connections the oldest one without a request in progress is
// ended to make room, and when connections crowd the cap every one may idle
// only briefly (RdapLimits): idle keep-alive connections give way to clients
// with a question. At the total cap shared with WHOIS the host's door makes
// room across both front ends (RoomMaker, MakeRoom); a connection refused
// there with an answer reads 503 at its first request and is closed.
//
// Every request takes a token of its client's query rate. Its head is
// checked first (rdap/request_check.h): a shape HTTP says to refuse is
// answered 400 and its connection closed. Each request is routed
// (rdap/route.h) and answered (rdap/rdap_answer.h) with CORS headers on
// every answer we write (add_headers in the .cpp: all of them in one
// place); OPTIONS on our paths answers a preflight. Answers the library
// writes itself, for a request over connectionMemory, lack them.
//
// A request waiting for its lookup whose client leaves (its FIN or a reset,
// watched once it has waited a little) cancels the lookup at once.
//
// Loop thread only. Close() (or the destructor) before the loop ends; the
// host's closures must outlive the server, and a lookup's `done` may come
// after the server is gone (it is then dropped).

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "http/mhd_driver.h"
#include "limits/limits.h"
#include "rdap/http_answer.h"
#include "rdap/rdap_host.h"
#include "util/result.h"
#include "uvw/uvw.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace rdap {

class RdapServer {
 public:
  // Serves `listenFd`, a listening TCP socket, which the server owns from
  // then on (also when it fails).
  static util::Result<std::unique_ptr<RdapServer>> Start(std::shared_ptr<uvw::Loop> loop, int listenFd, RdapHost host,
                                                         RdapLimits limits);
  RdapServer(const RdapServer&) = delete;
  RdapServer& operator=(const RdapServer&) = delete;
  ~RdapServer();

  // The local address served; AF_UNSPEC after StopListening.
  sockaddr_storage LocalAddress() const;
  // Takes no new connection; those open are served on (for the drain).
  void StopListening();
  // Requests waiting for their lookup.
  std::size_t Waiting() const { return waiting.size(); }
  // Connections the drain still owes an answer: a request in progress
  // (waiting for its lookup or its answer not yet handed over), or opened
  // and no request yet (its first is likely on its way). Idle keep-alive
  // connections between requests are owed nothing. Walks the connections:
  // for the drain's once a turn.
  std::size_t Owing() const;
  // Connections open now, and those ended to make room since start.
  std::size_t Open() const { return open.size(); }
  std::uint64_t Evicted() const { return evicted; }
  // Requests whose client left while they waited for their lookup.
  std::uint64_t Abandoned() const { return abandoned; }
  // Room at the total cap, shared with WHOIS: the door id (RdapHost::enter)
  // of the connection open longest without a request in progress, and
  // ending it (the library closes it in its next run, and it leaves then).
  std::optional<std::uint64_t> RoomMaker() const;
  void MakeRoom(std::uint64_t slot);
  // Ends every connection (a request still waiting is answered 503 if the
  // library gets to write it) and closes the loop handles. Idempotent.
  void Close();

  struct Request;
  struct Connection;

 private:
  struct Key {};

 public:
  RdapServer(Key, std::shared_ptr<uvw::Loop> loop, RdapHost host, RdapLimits limits);

 private:
  util::Result<bool> Open(int listenFd);
  // After each run of the library: room taken up again after a close.
  void AfterRun();
  // The first call for a request: decides its answer, or starts its lookup.
  Request* NewRequest(const char* target);
  void Begin(MHD_Connection* connection, Request& request, const char* method);
  // A connection opened or closed: the count, the crowded idle limit, and
  // room made at the cap.
  void Opened(Connection& connection);
  void Closed(Connection& connection);
  void Evict();
  // Takes the request's token of its client's rate; false: answered (429).
  bool Charge(MHD_Connection* connection, Request& request);
  // A request with a body: refused before the body is read.
  void Refuse(Request& request, const char* method);
  void StartLookup(MHD_Connection* connection, Request& request, std::string name);
  void Sweep();
  void Watch(MHD_Connection* connection, Request& request);
  void Abandon(std::uint64_t id);
  void Finish(std::uint64_t id, lookup::LookupResult result);
  bool Send(MHD_Connection* connection, Request& request);

  friend struct Callbacks;

  std::shared_ptr<uvw::Loop> loop;
  RdapHost host;
  RdapLimits limits;
  MHD_Daemon* daemon = nullptr;
  int listenFd = -1;
  std::unique_ptr<http::MhdDriver> driver;
  std::shared_ptr<uvw::TimerHandle> sweep;  // watches requests that wait long (Sweep)
  // Requests waiting for a lookup, by id: `done` names its request by id, so
  // a late one finds nothing rather than a freed request.
  std::map<std::uint64_t, std::pair<MHD_Connection*, Request*>> waiting;
  std::uint64_t nextId = 1;
  // Every connection the library started, oldest first.
  std::map<std::uint64_t, Connection*> open;
  std::uint64_t nextOrder = 0;
  bool crowded = false;
  std::uint64_t evicted = 0;
  std::uint64_t abandoned = 0;
  RdapHost::Entered entered;  // the door's word on the connection being accepted
  bool closedInRun = false;   // a connection closed during the library's run
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace rdap
