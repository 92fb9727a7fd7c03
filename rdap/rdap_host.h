#pragma once
// What the HTTP front end is given by the server it runs in: the whole
// interface between RdapServer and WhoisServer, as closures. Loop thread
// only; every closure is called on the loop and must be set.

#include <chrono>
#include <functional>
#include <string>

#include "limits/peer_address.h"
#include "lookup/lookup_result.h"

namespace rdap {

struct RdapHost {
  using Done = std::function<void(lookup::LookupResult result)>;
  // Looks `name` up (the same road as a WHOIS query: the query budget, the
  // fair daemon queue, the other-form fallback) for a client at `peer`.
  // `done` is called exactly once, later or within the call; the front end
  // copes with either, and with being closed before it comes.
  std::function<void(std::string name, const PeerAddress& peer, Done done)> lookup;
  // Takes one token of `peer`'s query rate (shared with WHOIS); false: over
  // the rate, the client is answered 429 and the daemon not asked.
  std::function<bool(const PeerAddress& peer)> takeRateToken;
  // A connection from `peer` may open (the caps shared with WHOIS); each
  // true is later matched by exactly one `released` of the same peer.
  std::function<bool(const PeerAddress& peer)> admit;
  std::function<void(const PeerAddress& peer)> released;
  // One request was answered with `status` after `took` (for the
  // statistics: RDAP requests by status, their answer times).
  std::function<void(int status, std::chrono::microseconds took)> answered;
  // The operator's name for the WHOIS service (-n), given as port43 in
  // answers; empty: none.
  std::string whoisHost;
};

}  // namespace rdap
