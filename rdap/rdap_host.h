#pragma once
// What the HTTP front end is given by the server it runs in: the whole
// interface between RdapServer and WhoisServer, as closures. Loop thread
// only; every closure is called on the loop and must be set.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "limits/peer_address.h"
#include "lookup/lookup_result.h"

namespace rdap {

struct RdapHost {
  using Done = std::function<void(lookup::LookupResult result)>;
  // Looks `name` up (the same road as a WHOIS query: the query budget, the
  // fair daemon queue, the other-form fallback) for a client at `peer`, and
  // gives the lookup's id for `cancel`. `done` is called exactly once,
  // later or within the call, unless the lookup is cancelled first; the
  // front end copes with either, and with being closed before it comes.
  std::function<std::uint64_t(std::string name, const PeerAddress& peer, Done done)> lookup;
  // The client left before its answer: the lookup's share of the query
  // budget and its daemon requests still waiting end now, as when a WHOIS
  // client closes; its `done` is never called.
  std::function<void(std::uint64_t lookup)> cancel;
  // Takes one token of `peer`'s query rate (shared with WHOIS); false: over
  // the rate, the client is answered 429 and the daemon not asked.
  std::function<bool(const PeerAddress& peer)> takeRateToken;
  // A connection from `peer` asks to come in (the caps shared with WHOIS).
  // Admitted or refused with an answer, it holds its place until exactly
  // one `leave` of its id; refused and closed at once, it holds nothing.
  // Ids grow with each connection of either front end: a smaller one came
  // in earlier (for `RdapServer::RoomMaker`).
  enum class Door { admit, refuse_with_answer, refuse_close };
  struct Entered {
    Door door = Door::refuse_close;
    std::uint64_t id = 0;
  };
  std::function<Entered(const PeerAddress& peer)> enter;
  std::function<void(std::uint64_t id)> leave;
  // One request was answered with `status` after `took` (for the
  // statistics: RDAP requests by status, their answer times).
  std::function<void(int status, std::chrono::microseconds took)> answered;
  // The operator's name for the WHOIS service (-n), given as port43 in
  // answers; empty: none.
  std::string whoisHost;
};

}  // namespace rdap
