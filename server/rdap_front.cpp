#include "server/rdap_front.h"

#include <utility>

util::Result<bool> RdapFront::Start(std::shared_ptr<uvw::Loop> loop, int listenFd, const RdapLimits& limits,
                                    std::string whoisHost) {
  rdap::RdapHost host = MakeHost(*loop);
  host.whoisHost = std::move(whoisHost);
  auto started = rdap::RdapServer::Start(std::move(loop), listenFd, std::move(host), limits);
  if (!started.Ok()) return util::Fail(started.ErrorKind(), started.Error());
  server = std::move(started).Value();
  return true;
}

rdap::RdapHost RdapFront::MakeHost(const uvw::Loop& loop) {
  rdap::RdapHost host;
  host.lookup = [this](std::string name, const PeerAddress& peer, rdap::RdapHost::Done done) {
    const ConnectionId id = wiring.newId();
    wiring.governor.EnterLookup(id, peer);
    lookups.emplace(id, std::move(done));
    wiring.begin(id, std::move(name));
    return id;
  };
  // As a WHOIS close: its budget share and its waiting daemon requests end.
  host.cancel = [this](std::uint64_t id) {
    if (lookups.erase(id) != 0) wiring.governor.Leave(id);
  };
  host.takeRateToken = [this, &loop](const PeerAddress& peer) {
    return wiring.governor.TakeQueryToken(peer, loop.now());
  };
  // An HTTP connection enters as a WHOIS one does: room made at the total
  // cap, and a refusal answered while few are being refused.
  host.enter = [this](const PeerAddress& peer) {
    using Door = rdap::RdapHost::Door;
    const ConnectionId id = wiring.newId();
    const auto room = wiring.roomAtCap ? wiring.roomAtCap() : std::function<void()>();
    const Governor::Entry entry = wiring.governor.Enter(id, peer, static_cast<bool>(room));
    ++wiring.stats.rdapAccepted;  // as WHOIS counts them: the refused ones too
    switch (entry.door) {
      case Governor::Door::evict_then_admit:
        room();
        [[fallthrough]];
      case Governor::Door::admit:
        ++wiring.stats.rdapOpenNow;
        return rdap::RdapHost::Entered{Door::admit, id};
      default:
        ++wiring.stats.rdapRefused;
        if (entry.withLine) ++wiring.stats.rdapOpenNow;
        return rdap::RdapHost::Entered{entry.withLine ? Door::refuse_with_answer : Door::refuse_close, id};
    }
  };
  host.leave = [this](std::uint64_t id) {
    wiring.governor.Leave(id);
    if (wiring.stats.rdapOpenNow > 0) --wiring.stats.rdapOpenNow;
  };
  host.answered = [this](int status, std::chrono::microseconds took) { Count(status, took); };
  return host;
}

bool RdapFront::Deliver(ConnectionId id, lookup::LookupResult& result) {
  const auto found = lookups.find(id);
  if (found == lookups.end()) return false;
  rdap::RdapHost::Done done = std::move(found->second);
  lookups.erase(found);
  // The answer is rendered within `done`: nothing of the query is held after.
  wiring.governor.Delivered(id);
  wiring.governor.Leave(id);
  done(std::move(result));
  return true;
}

bool RdapFront::End(ConnectionId id) {
  const auto found = lookups.find(id);
  if (found == lookups.end()) return false;
  rdap::RdapHost::Done done = std::move(found->second);
  lookups.erase(found);
  lookup::LookupResult busy;
  busy.outcome = lookup::Outcome::busy;
  done(std::move(busy));
  return true;
}

sockaddr_storage RdapFront::LocalAddress() const {
  if (server) return server->LocalAddress();
  sockaddr_storage none{};
  none.ss_family = AF_UNSPEC;
  return none;
}

void RdapFront::StopListening() {
  if (server) server->StopListening();
}

void RdapFront::Close() {
  // Each waiting request is answered by the server's close; what the road
  // still brings for them finds no lookup.
  for (const auto& [id, done] : lookups) wiring.governor.Leave(id);
  lookups.clear();
  if (server) server->Close();
}

void RdapFront::Count(int status, std::chrono::microseconds took) {
  ServerStats& s = wiring.stats;
  switch (status) {
    case 200:
      ++s.rdapOk;
      break;
    case 404:
      ++s.rdapNotFound;
      break;
    case 400:
      ++s.rdapBadRequest;
      break;
    case 429:
      ++s.rdapOverRate;
      break;
    case 503:
      ++s.rdapUnavailable;
      break;
    case 502:
      ++s.rdapBadGateway;
      break;
    default:
      ++s.rdapOther;
      break;
  }
  s.rdapAnswerTimes.Record(took);
}
