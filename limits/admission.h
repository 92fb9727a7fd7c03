#pragma once
// Who may open one more connection: a cap on open client connections in
// all, and a lower one per source address; a trusted proxy's address (one
// marked so by PeerAddress) has a cap of its own instead, since it carries
// many clients. Counts only; which connection makes room is the server's
// choice. Pure: no sockets. Loop thread only.

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "limits/peer_address.h"

class Admission {
 public:
  enum class Verdict {
    admit,             // under both caps
    evict_then_admit,  // at the cap in all: close one waiting for its line first
    refuse_address,    // the peer's own address is at its cap (a proxy's, at the proxies' cap)
    refuse_full,       // at the cap in all, and nothing to make room for
  };

  Admission(std::size_t maxOpen, std::size_t maxPerAddress, std::size_t maxPerProxy)
      : maxOpen(maxOpen), maxPerAddress(maxPerAddress), maxPerProxy(maxPerProxy) {}

  // `canEvict`: some open connection still waits for its query line.
  Verdict Consider(const PeerAddress& peer, bool canEvict) const;

  // Counts a connection in, or out again (exactly once each).
  void Add(const PeerAddress& peer);
  void Remove(const PeerAddress& peer);

  std::size_t Open() const { return open; }
  std::size_t OpenFrom(const PeerAddress& peer) const;
  // The address with the most open connections; none when none is open.
  // Walks every address: for a report once a second, not for each accept.
  std::optional<std::pair<PeerAddress, std::size_t>> Busiest() const;

 private:
  std::size_t maxOpen;
  std::size_t maxPerAddress;
  std::size_t maxPerProxy;
  std::size_t open = 0;
  // Only addresses with open connections: at most maxOpen entries.
  std::map<PeerAddress, std::size_t> perAddress;
};
