#pragma once
// Every limit on what a client, or the daemon's replies, can make the server
// hold: memory, descriptors, time and work. One struct, its defaults sized
// for a 512 MiB board that the server shares with the daemon: whatever
// clients do, the whole process stays within about 64 MiB resident.
//
// The server takes a copy at construction. Tests build one with small values
// (a 50 ms idle limit, a cap of 10 connections) to run the real lifecycle in
// milliseconds. The README's table of limits lists what a client and the
// operator see at each one.

#include <chrono>
#include <cstddef>

#include "limits/trusted_proxies.h"

// The bounds of the HTTP front end (RDAP and the lookup page), apart so that
// the front end takes only its own. Sized, like the rest, for the 512 MiB
// board.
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
  // The proxies whose X-Forwarded-For names the client: a copy of
  // Limits::trustedProxies, which the server puts here (see there).
  TrustedProxies trustedProxies;
  // Retry-After, in seconds, for each kind of refusal: the rate refills
  // within a second or two; a daemon that is away is usually back within
  // a restart's time; a busy one within a moment.
  unsigned retryAfterRate = 2;
  unsigned retryAfterAway = 10;
  unsigned retryAfterBusy = 2;
};

// The bounds of the metrics listener (-M): a scraper or a balancer's health
// check asks once every few seconds, so a handful of connections is plenty,
// and a crowd there must cost next to nothing beside the clients.
struct MetricsLimits {
  // Open connections in all. Each holds a descriptor, its pool and, while
  // it is written, its own copy of the text (measured 9.4 KB with the HTTP
  // front end on): 8 hold some 120 KiB at most. Past it a new connection
  // is closed at once; the caps of the front ends serving clients are not
  // touched.
  unsigned maxConnections = 8;
  // Memory the HTTP library gives one connection for its request and the
  // answer's headers: a scrape's request is a few hundred bytes.
  std::size_t connectionMemory = 4 * 1024;
  // A connection with no byte in either direction for this long is closed
  // (whole seconds): a scraper asks again within its interval, and a slow
  // reader or an idle crowd frees its slot soon.
  std::chrono::seconds idleTimeout{10};
  // Connections the kernel may queue for it before it takes them: a few
  // scrapers and checks at once.
  int listenBacklog = 16;
};

struct Limits {
  // --- connections ---------------------------------------------------------

  // Open client connections. Each costs about 1 KiB of bookkeeping and one
  // descriptor; 4,096 is seconds of a board's full load held open at once.
  // At the cap, the connection that has waited longest without delivering
  // its query line is closed to make room.
  std::size_t maxConnections = 4096;
  // Open connections from one source address: a host behind NAT with a few
  // dozen users querying at once, far from what one address can hold of the
  // whole.
  std::size_t maxConnectionsPerAddress = 64;
  // The proxies and balancers the operator named (-T): from them, and only
  // from them, X-Forwarded-For (HTTP) and the PROXY protocol header (WHOIS)
  // name the client that the per-address cap, the query rate and the
  // daemon queue count. Empty by default: every peer is its own client.
  TrustedProxies trustedProxies;
  // Open connections from one trusted proxy's address, in place of the
  // per-address cap: it carries everyone behind it. nginx opens one
  // upstream connection per request in flight, so a proxy needs as many as
  // it has requests waiting: as many as the HTTP front end takes in all
  // (RdapLimits::maxConnections), 1,024, is 5,000 lookups a second against
  // a daemon taking 200 ms, beyond what the board answers, and leaves
  // three quarters of maxConnections to everyone else. A WHOIS connection
  // from a balancer counts here only until its PROXY header names the
  // client (the first bytes it sends); from then on it is the client's.
  std::size_t maxConnectionsPerProxy = 1024;
  // Refused connections being ended (given their refusal line, then held
  // for the short refusal linger), on top of the open ones. Beyond it a
  // refused client is closed without its line, so that a flood of refusals
  // holds at most this many more descriptors.
  std::size_t maxRefusedConnections = 256;
  // Pending connections the kernel may hold (it caps this at somaxconn).
  // Measured: bursts of 1,000 connects overflowed 128, and each dropped SYN
  // cost its client a one-second retry.
  int listenBacklog = 4096;
  // New connections taken per turn of the loop. The kernel may hold
  // thousands at once, and taking them all in one turn keeps every read,
  // answer and close waiting behind them (a flood of 100,000 connects held
  // the loop for a second): 64 a turn is over 100,000 a second on a loop that
  // turns every half millisecond, with the rest of the work served between.
  std::size_t acceptBatch = 64;

  // --- query rate ----------------------------------------------------------

  // Queries a second one source address (an IPv4 address, an IPv6 /64) may
  // ask in the long run, and how many it may ask at once: each query takes a
  // token, and so does the second owners request for a name's other IDNA
  // form (asked only when a token is left: a client asking one query after
  // another at 100 a second is never refused, whatever its names). A
  // household or an office behind one address asks a few a second. Over the
  // rate the client reads a status line and the daemon is not asked. A
  // query costs the daemon one owners request and one resolve request per
  // vornnet or mirrow record: measured with a name of three records (four
  // requests), one address at full speed drives it at most 600 requests a
  // second once its burst is spent, a small share of the tens of thousands
  // it serves.
  double queryRate = 150;
  // A script may check a few hundred names at once; one address firing as
  // fast as it can is refused within its first 300 queries.
  double queryBurst = 300;
  // Addresses whose buckets are kept (about 100 bytes each: 1.6 MiB). When
  // full, the one used longest ago is forgotten; unused for burst / rate
  // (2 s) a bucket is full again, so only a crowd of more addresses
  // within that time gets anything back.
  std::size_t maxRateAddresses = 16384;

  // --- query lines ---------------------------------------------------------

  // A line must end within this many bytes, LF included (RFC 3912 names are
  // short; 64 KiB leaves room for any client's quirks).
  std::size_t maxLine = 65536;
  // Bytes held for lines not yet ended, and for the names of queries not yet
  // answered, across all connections: 128 lines of the longest length at
  // once. Past it, the connections holding the most are closed first.
  std::size_t maxPendingLineBytes = 8 * 1024 * 1024;
  // Bytes every query holds, from its owners reply to the last byte of its
  // answer written: the reply's text and parsed form, the answer as it
  // grows, then the answer waiting for its client (and the piece copied for
  // writing). Each owners request in flight reserves what a reply has
  // recently cost, so that replies arriving together stay within it too.
  // Past it new owners requests wait their turn, the source address whose
  // queries hold the least first, and the holders of the most are closed first. 32 MiB, beside about 7 MiB
  // at rest, the 8 MiB line budget and 4 MiB for 4,096 connections' own
  // bookkeeping, leaves some 13 MiB of the 64 for what no budget counts
  // (the allocator's slack, the messaging library's buffers); and it holds
  // the 1,000 small queries of a slow daemon (some 3 KiB each) many times.
  std::size_t maxQueryBytes = 32 * 1024 * 1024;
  // The part of maxQueryBytes that answers not yet taken by their clients
  // may hold: some 250 of the largest answers a reply within its limits
  // gives (64 KiB with the piece copied for writing). Past it, the
  // connections holding the most are closed first and their answers freed,
  // so that a crowd that asks and never reads cannot take the room queries
  // in flight need: they always have the other half.
  // Both this and maxQueryBytes are kept at the end of each turn of the
  // loop: within a turn, what that turn's replies bring may pass them
  // (measured against 2,000 clients that never read: 47 MiB peak, where
  // closing at each charge held 27 MiB). maxPendingLineBytes is kept at
  // each read, since one turn's reads could pass it many times over.
  std::size_t maxPendingAnswerBytes = 16 * 1024 * 1024;

  // --- time ----------------------------------------------------------------

  // A connection that has not delivered its query line by then is closed.
  std::chrono::milliseconds idleLimit{30000};
  // While an answer is written: the longest a client may accept no bytes of
  // it (timed between two successive writes, so a slow reader still gets a
  // large answer).
  std::chrono::milliseconds writeLimit{30000};
  // How long a client may keep its side open once its answer is complete.
  std::chrono::milliseconds lingerLimit{5000};
  // The same after a refusal line: short, since a refused client is one of
  // too many, yet long enough for a client that sent its line and reads to
  // see the refusal rather than a reset.
  std::chrono::milliseconds refusalLinger{1000};
  // After SIGTERM or SIGINT: how long queries already received may still be
  // answered (and accepted clients still deliver their line) before the
  // process ends and drops what waits. A query takes a few milliseconds
  // against a live daemon, so 2 s answers everything in flight, while
  // systemd's stop time-out (90 s) and a restart's pause stay far off; new
  // clients wait in the listening socket's queue meanwhile.
  std::chrono::milliseconds drainLimit{2000};

  // --- daemon replies ------------------------------------------------------

  // A reply body longer than this is not parsed. One name asks for two
  // record types, so a real owners reply holds a handful of entries of a
  // few hundred bytes each; 32 KiB holds over a hundred. Replies are parsed
  // on the loop thread, which every other client waits for meanwhile:
  // measured, a 32 KiB body of the costliest shape parses and composes in
  // 2.4 ms on an x86-64 at 2.6 GHz (256 KiB: 20 ms), so 12 to 24 ms on the
  // board, within the 50 ms that other queries may be kept waiting.
  std::size_t maxReplyBytes = 32 * 1024;
  // JSON nesting, the body's own object counting as 1. Real entries are
  // objects whose field values are at most lists of plain values (depth 4 or
  // 5); deeper text is refused before it is parsed, so nothing recurses on it.
  int maxReplyDepth = 32;
  // Entries shown for one name, far above a real record set; each vornnet
  // or mirrow entry costs one daemon round trip, and a small entry is only
  // 11 bytes, so the size limit alone would allow thousands.
  std::size_t maxReplyEntries = 256;
  // JSON values in one reply, each object member counting as one. Parsed,
  // a value holds up to 96 bytes (an empty object, 3 bytes of text, holds
  // 91), so without this a 30 KB reply of 10,000 empty objects held 1 MB.
  // A reply at the size limit made of real entries (226 bytes, 6 values
  // each) has about 870; within 1,024 a parsed reply holds at most
  // 1,024 x 96 bytes plus twice its text, 160 KiB, five times the size limit.
  std::size_t maxReplyValues = 1024;
  // The transport bound: the largest reply message the daemon link takes
  // (ZMQ_MAXMSGSIZE, and all its parts together). A reply over the parse
  // limit but within this reaches the reader, which refuses it by its size
  // (the exception line) without parsing it, and costs only its own query.
  // Only a reply over this ends the session with the daemon (its request is
  // then found and fails alone, the others are sent again). 512 KiB is 16
  // times the parse limit and over a hundred times a real owners reply: no
  // daemon in order comes near it.
  std::size_t daemonMessageBytes = 512 * 1024;
  // The pipe bound: replies ZeroMQ may hold that the loop has not read yet
  // (ZMQ_RCVHWM); past it ZeroMQ stops reading the socket (the daemon's
  // replies wait in the kernel and in the daemon) until the loop reads, so
  // nothing is lost. With the transport bound, at most 16 x 512 KiB, plus
  // the one being received, 8.5 MiB, are held where no budget counts them:
  // inside the 13 MiB the budgets above leave of the 64. Real replies of a
  // few KiB fill it at 50 KiB, and the loop reads 512 replies a turn.
  int daemonPipeMessages = 16;
  // How long a daemon request waits for its reply, however often it is
  // sent: the daemon answers in milliseconds, so this only bounds how long
  // a lost request holds its query.
  std::chrono::milliseconds requestTimeout{15000};
  // How long requests wait for the daemon after a session with it ended (a
  // restart, a session given up) before they fail with "; cannot find
  // info". A client waits about 5 s for its answer (WHOIS clients, the
  // benchmark): 3 s outlasts a daemon restart (the stand-in is back within
  // a second, found again within a quarter second of it) and leaves 2 s of
  // the client's patience for the query itself and the line. Once past it,
  // while the daemon is still away, queries fail at once.
  std::chrono::milliseconds daemonAwayWait{3000};

  // --- the HTTP front end (-W) ---------------------------------------------

  // Its connections count in maxConnections and maxConnectionsPerAddress
  // beside WHOIS's, its lookups in the query rate and maxQueryBytes; its own
  // bounds are these. Its socket's backlog is listenBacklog.
  RdapLimits rdap;

  // --- the metrics listener (-M) ------------------------------------------

  // Its connections are its own, apart from the clients' caps.
  MetricsLimits metrics;

  // --- the daemon's share --------------------------------------------------

  // Requests the daemon is given at once, found from its reply times
  // (limits/concurrency_limit.h), never fewer than this: the number it
  // starts with (after its session comes back, half of what it reached,
  // but not less). Two keep a daemon
  // that serves one request at a time working while a reply is on its way,
  // and replies to two at once still show its own time, which the limit
  // measures itself against (with more, a one-thread daemon's queue would
  // pass for its speed).
  std::size_t daemonConcurrencyFloor = 2;
  // ... and never more than this. A daemon that takes 50 ms for each reply
  // however many it works on needs 1,000 at once for 1,000 clients asking
  // one query after another; at 1,024 such a daemon serves 20,000 requests
  // a second, beyond what the server's one loop sends, so more would only
  // queue at the daemon what waits better here, in turns.
  std::size_t daemonConcurrencyCeiling = 1024;
  // How long a request may wait for its turn: past it, it is not sent, and
  // its client reads "; the name service is busy, try again later". A live
  // daemon answers in milliseconds, so a second's wait means the daemon is
  // given more than it serves; a reply sent later would come after many
  // whois clients have given up (common ones wait 5 to 10 s for the whole
  // answer, of several requests), and the request would only lengthen the
  // wait of the others.
  std::chrono::milliseconds daemonQueueWait{1000};
  // Sources (IPv4 addresses, IPv6 /64s) whose last turn at the daemon is
  // remembered after their last request went, about 120 bytes each
  // (2 MiB): those idle longest are forgotten first, and one forgotten
  // counts as new when it comes back (behind those remembered). As many as
  // the query rate keeps buckets for, so a crowd of that many addresses
  // still finds every source's turn where it left it.
  std::size_t daemonQueueSources = 16384;
  // The least an owners reply not yet come is reckoned to cost, whatever the
  // recent replies cost: what a reply brings before its query is charged
  // for it, its text at the size limit (32 KiB) as the messaging library
  // receives it and again as the link hands it over as a reply part. So a
  // thousand tiny replies cannot let more requests out than the budget
  // holds the text of, should their replies all be large. The budget
  // (32 MiB) then holds 512 owners requests in flight: the slow daemon's
  // 1,000 clients have a third of their requests, some 333, as owners
  // requests at any time.
  std::size_t minReplyEstimate = 64 * 1024;
};
