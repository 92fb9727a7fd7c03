#pragma once
// Every size and time bound of the HTTP front end, each with the reason for
// its value. Sized, like Limits, for a 512 MiB board shared with the daemon.
// The server takes a copy at construction; tests pass small values.

#include <chrono>
#include <cstddef>

namespace rdap {

struct RdapLimits {
  // Memory the HTTP library gives one connection for its request line, its
  // headers and the headers of its answer (a pool allocated at accept and
  // kept while the connection lives). A request over it is answered by the
  // library itself (414 while the request line is still arriving, 431 for
  // the headers) and the connection closed. The pool is resident whole once
  // a request has been served: measured 8.8 KB per idle keep-alive
  // connection in all at this size (docs/rdap.md), 9 MiB at the cap of
  // 1,024; 8 KiB leaves room for maxHeaderBytes and the answer's headers.
  std::size_t connectionMemory = 8 * 1024;
  // The request target (path and query) we read: a name is at most 253
  // bytes as an A-label, and each byte of a U-label percent-encoded is three:
  // 2 KiB holds any name with room for a client's query string. Over it: 414.
  std::size_t maxTargetBytes = 2048;
  // All header lines together, names and values: browsers send about 1 KiB
  // to an origin without cookies. Over it: 431, answered by us (with the
  // CORS header) while it fits connectionMemory, by the library beyond.
  std::size_t maxHeaderBytes = 4 * 1024;
  // Open HTTP connections in all: each costs a descriptor and its pool;
  // 1,024 keep-alive clients are far beyond the board's query rate. At the
  // cap the connection open longest without a request in progress is ended
  // to make room (as WHOIS ends the one waiting longest for its line), so a
  // crowd of idle connections cannot keep a client with a question out.
  unsigned maxConnections = 1024;
  // A connection with no byte in either direction for this long is closed
  // (the library counts whole seconds). Browsers keep a connection about
  // a minute but reopen at once; 15 s serves a person clicking through
  // names and frees an idle descriptor soon enough.
  std::chrono::seconds idleTimeout{15};
  // When open connections reach crowdedShare of maxConnections, every
  // connection (those open and those that open while it lasts) may idle
  // only this long: a crowd of idle keep-alive connections then gives way
  // within seconds to clients with a question, rather than after
  // idleTimeout; a client between two requests simply reconnects.
  double crowdedShare = 0.75;
  std::chrono::seconds crowdedIdleTimeout{2};
  // Requests one connection may make before its answer says
  // "Connection: close": a client pipelining as fast as it can reconnects
  // now and then, and goes through admission again.
  unsigned maxRequestsPerConnection = 100;
  // Pending connections the kernel may hold; as Limits::listenBacklog.
  int listenBacklog = 4096;
  // The query rate of a request that came from this machine with an
  // X-Forwarded-For header counts the address the header names (its last):
  // behind the README's TLS proxy every client would otherwise be the
  // proxy's one address, and one of them could spend everyone's rate. Only a
  // local peer is trusted to say so; admission still counts the proxy.
  bool forwardedFromLoopback = true;
  // Retry-After, in seconds, for each kind of refusal: the rate refills
  // within a second or two; a daemon that is away is usually back within
  // a restart's time; a busy one within a moment.
  unsigned retryAfterRate = 2;
  unsigned retryAfterAway = 10;
  unsigned retryAfterBusy = 2;
};

}  // namespace rdap
