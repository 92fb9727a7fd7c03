#pragma once
// The attackers of an "under attack" run: thousands of connections, spread
// over loopback source addresses, that each hold a slot of the server in
// one of three ways. A connection the server closes comes back after a
// pause, as a determined attacker's would (except `unread`, which never
// reads and so never sees the close). A `reader` comes back after the same
// pause once its answer is complete: once a second at most, so that a crowd
// of 8 to an address asks each address's share far below what one address
// may ask.

#include <atomic>
#include <cstdint>
#include <string>

#include <sys/socket.h>

enum class AttackKind {
  stuck,    // sends 65,000 bytes with no LF, then holds
  trickle,  // sends one byte (no LF) a second
  unread,   // sends its query line, never reads the answer
  reader,   // sends its query line and reads the whole answer, as a client does
};

struct AttackPlan {
  sockaddr_storage server{};
  AttackKind kind = AttackKind::stuck;
  unsigned connections = 15000;
  unsigned sources = 250;  // connection i comes from spread_source(i % sources)
  std::string line;        // unread, reader: the query line sent
};

// What the attackers saw. Plain values: read after run_attack returns.
struct AttackTally {
  std::uint64_t connects = 0;       // connections the server accepted
  std::uint64_t connectErrors = 0;  // connects refused or failed
  std::uint64_t dropped = 0;        // connections the server closed
  std::uint64_t refusals = 0;       // ... of them, after it sent bytes (a refusal line; a reader's answer)
  std::uint64_t openAtEnd = 0;      // open when the attack stopped
};

// Runs the attack on its own loop on the calling thread until `stop` is set
// (checked every 10 ms), then closes every connection and returns.
AttackTally run_attack(const AttackPlan& plan, const std::atomic<bool>& stop);
