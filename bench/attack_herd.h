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
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/socket.h>

enum class AttackKind {
  stuck,     // sends 65,000 bytes with no LF, then holds
  trickle,   // sends one byte (no LF) a second
  unread,    // sends its query line, never reads the answer
  flood,     // asks its query line, reads the answer, asks again at once
  hold,      // asks, reads the answer, keeps the connection until the server closes it
  churn,     // connects and closes at once, again and again
  longname,  // like flood, with a name of kLongName bytes
  reader,    // asks, reads the whole answer, asks again a second after the server's close
};

// The name a longname attacker asks: long enough that a log writing it
// whole, escaped, would fill a slow reader's pipe in a few queries.
inline constexpr std::size_t kLongName = 60000;

struct AttackPlan {
  sockaddr_storage server{};
  AttackKind kind = AttackKind::stuck;
  unsigned connections = 15000;
  unsigned sources = 250;         // connection i comes from spread_source(i % sources)
  std::string line;               // unread, flood, hold, longname, reader: the query line sent
  std::uint64_t maxConnects = 0;  // if set: no connect after this many
};

// What the attackers saw. Plain values: read after run_attack returns.
struct AttackTally {
  std::uint64_t connects = 0;       // connections the server accepted
  std::uint64_t connectErrors = 0;  // connects refused or failed
  std::uint64_t dropped = 0;        // connections the server closed
  std::uint64_t refusals = 0;       // ... of them, after it sent bytes (a refusal line; a reader's answer)
  std::uint64_t openAtEnd = 0;      // open when the attack stopped
  std::uint64_t answered = 0;       // flood, hold, longname, reader: answers read
  std::uint64_t overRate = 0;       // ... of them, the over-the-rate line
};

// Runs the attack on its own loop on the calling thread until `stop` is set
// (checked every 10 ms), then closes every connection and returns.
AttackTally run_attack(const AttackPlan& plan, const std::atomic<bool>& stop);
