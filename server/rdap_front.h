#pragma once
// The HTTP front end as the server runs it: the RdapServer on the server's
// loop, and the host closures that put it on the server's own roads. Its
// connections pass the door WHOIS's pass (the caps in all and per address);
// its lookups take the shared query rate and enter the governor under ids of
// the WHOIS connections' id space, so that the query budget and the daemon
// queue count them as they count WHOIS queries, and the road's result finds
// its request by id alone; its answers are counted in the statistics.
// Loop thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "limits/governor.h"
#include "limits/limits.h"
#include "lookup/connection_id.h"
#include "lookup/lookup_result.h"
#include "ops/stats.h"
#include "rdap/rdap_host.h"
#include "rdap/rdap_server.h"
#include "util/result.h"
#include "uvw/uvw.h"

class RdapFront {
 public:
  // What the server lends; all of it outlives the front end.
  struct Wiring {
    Governor& governor;
    ServerStats& stats;
    // An id never used before, from the WHOIS connections' id space.
    std::function<ConnectionId()> newId;
    // Begins the lookup of `name` under `id` on the server's road (and logs
    // it as a WHOIS query is logged); its result comes back through Deliver.
    std::function<void(ConnectionId id, std::string name)> begin;
    // At the total cap: what makes room for a newcomer of either front end
    // (WhoisServer::RoomAtCap); empty when nothing can.
    std::function<std::function<void()>()> roomAtCap;
  };

  explicit RdapFront(Wiring wiring) : wiring(std::move(wiring)) {}
  RdapFront(const RdapFront&) = delete;
  RdapFront& operator=(const RdapFront&) = delete;

  // Serves `listenFd` (owned from then on, also when it fails).
  // `whoisHost`: port43 of the answers (empty: none).
  util::Result<bool> Start(std::shared_ptr<uvw::Loop> loop, int listenFd, const RdapLimits& limits,
                           std::string whoisHost = {});
  bool Serving() const { return server != nullptr; }
  // The address served; AF_UNSPEC when not serving.
  sockaddr_storage LocalAddress() const;

  // The road's result for `id`: handed to its request if `id` is one of this
  // front end's lookups (true), else left to WHOIS (false).
  bool Deliver(ConnectionId id, lookup::LookupResult& result);
  // The governor ended lookup `id` (it held the most of the query budget):
  // its request is answered as when the daemon is busy. False: not ours.
  bool End(ConnectionId id);

  // Connections still owed an answer (RdapServer::Owing): the drain waits
  // for none, within its limit.
  std::size_t Owing() const { return server ? server->Owing() : 0; }
  // Room at the total cap (RdapServer::RoomMaker, MakeRoom).
  std::optional<ConnectionId> RoomMaker() const { return server ? server->RoomMaker() : std::nullopt; }
  void MakeRoom(ConnectionId id) {
    if (server) server->MakeRoom(id);
  }
  // For the drain: no new connection; those open are served on.
  void StopListening();
  // Ends every connection (a request still waiting is answered 503). Idempotent.
  void Close();

 private:
  rdap::RdapHost MakeHost(const uvw::Loop& loop);
  void Count(int status, std::chrono::microseconds took);

  Wiring wiring;
  std::unique_ptr<rdap::RdapServer> server;
  // Lookups on the road, by id, until their result or their end.
  std::unordered_map<ConnectionId, rdap::RdapHost::Done> lookups;
};
