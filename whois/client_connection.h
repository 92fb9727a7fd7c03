#pragma once
// One client connection, from its accept to its close: its handlers, its
// phase, its line framer, its deadline and its share of the server's budgets.
// The connection's handle holds it as user data, so it lives exactly as long
// as the handle stays open. Loop thread only, every method.
//
// Phases, and every way from each (an event, or the server's decision):
//
//   phase      event / decision              next       client sees
//   ---------  ----------------------------  ---------  -------------------------
//   reading    from a proxy: its PROXY header reading    (its line is read next)
//   reading    from a proxy: no such header  closed     close, no answer
//   reading    header's client at its cap    writing    the refusal line
//   reading    line with a name              querying   (its answer, later)
//   querying   over its address's query rate writing    the over-the-rate line
//   reading    empty line                    closed     close, no answer
//   reading    maxLine bytes without LF      closed     close, no answer
//   reading    end of stream, read error     closed     -
//   reading    idle limit                    closed     close, no answer
//   reading    evicted (server at its cap)   closed     close, no answer
//   reading    holds most over line budget   closed     close, no answer
//   querying   answer delivered              writing    answer bytes
//   querying   name holds most over line budget closed  close, no answer
//   querying   answer delivered, empty       shutting   close (FIN), no bytes
//   querying   end of stream                 querying   (the answer still comes)
//   querying   read error                    closed     -  (answer dropped later)
//   writing    piece written, more to come   writing    more answer bytes
//   writing    last piece written            shutting   FIN after the answer
//   writing    no progress for writeLimit    closed     close; answer freed
//   writing    holds most over answer budget closed     close; answer freed
//   writing    write or read error           closed     -
//   shutting   shut down, client has ended   closed     -
//   shutting   shut down, client still open  lingering  -
//   lingering  end of stream, read error     closed     -
//   lingering  linger limit                  closed     -
//   lingering  released (server at its cap)  closed     -
//   any        server ends (after its drain) closed     close; what it waits for dropped
//
// The closes over a budget are the server's, decided at the end of a turn
// of the loop (see limits/governor.h), never inside this connection's own
// handlers: a connection only tells what it holds.
//
// The server's drain (after SIGTERM or SIGINT) changes no phase: during it a
// connection reading may still deliver its line and be answered; the
// server ends once no connection is before lingering, or at its limit.
//
// A refused connection starts in writing with its refusal line (a reply of
// the kind refusal), so it ends like any answer: shut down, then read and
// drop until the client ends or the (shorter) refusal linger passes. In every phase
// after reading, bytes from the client are read and dropped: one query per
// connection. "closed" means the handle's close has begun; its CloseEvent
// comes later and then the handle drops this object.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "limits/peer_address.h"
#include "uvw/uvw.h"
#include "whois/connection_host.h"
#include "whois/query_framer.h"

class ClientConnection {
 public:
  enum class Phase { reading, querying, writing, shutting, lingering, closed };
  using Ending = ::Ending;

  // Registers every handler on `handle` (not yet accepted) and makes the new
  // connection its user data. `host` outlives every connection.
  static ClientConnection& Attach(uvw::TCPHandle& handle, const ConnectionHost& host, ConnectionId id);

  ClientConnection(uvw::TCPHandle& handle, const ConnectionHost& host, ConnectionId id);
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // After the accept: an admitted connection starts reading its line under
  // the idle limit; a refused one is given `refusal` (a status line) and
  // ends, or, with `refusal` empty, is closed at once. One from a trusted
  // proxy (peer.IsProxy()) must begin with a PROXY header, whole within
  // the line limit and under the idle limit, that names its client (the
  // host's proxied); its line follows it. Believed from no one else: from
  // any other peer those bytes are its line, like any.
  void StartAdmitted(const PeerAddress& peer);
  void StartRefused(const PeerAddress& peer, std::string refusal);
  // The server counts it as `client`'s from now on (after its PROXY header).
  void CountAs(const PeerAddress& client) { peer = client; }
  // Its query is over its address's rate: `refusal` is written instead of an
  // answer and ends the connection as an answer does (a refusal, no answer).
  void RefuseQuery(std::string refusal);

  // Events, one method each.
  // The bytes of one read; tells the host once its line is complete.
  void HandleConnRead(const char* data, std::size_t length);
  void OnEnd();
  void OnError();
  void OnWritten();
  void OnShutDown();
  void OnClosed();
  // The answer to its query; ignored unless it is still waiting for one.
  void OnAnswer(std::string text, ReplyKind kind);
  void OnDeadline();

  // The server's decisions: closes now, no answer, counted under `why`.
  void End(Ending why);
  // Closes now, counting no cause (the server stopping). Idempotent.
  void Close();
  // The server stops with this connection's query unanswered: `notice` goes
  // out as far as the socket takes it at once (no waiting), then it closes.
  // Any other phase: as Close.
  void Abandon(std::string_view notice);

  ConnectionId Id() const { return id; }
  Phase CurrentPhase() const { return phase; }
  // Still before its answer is out: a drain waits for it. One lingering has
  // had its answer and only waits for the client's end.
  bool OwesAnswer() const { return phase < Phase::lingering; }
  // When its query line was complete.
  std::chrono::steady_clock::time_point QueryAt() const { return queryAt; }
  // Known once started.
  const PeerAddress& Peer() const { return *peer; }
  bool Started() const { return peer.has_value(); }
  // Bytes the kernel holds that this connection has not read yet.
  std::size_t Unread() const { return handle.readable(); }

 private:
  // Answers go out in pieces of this size: each completed piece is progress
  // for the write limit, and only one piece at a time is copied for libuv.
  static constexpr std::size_t kWritePiece = 64 * 1024;

  // Writes `text` as its reply (the phase becomes writing).
  void Reply(std::string text, ReplyKind kind);
  // Queues the next piece; false when the write failed at once (and the
  // connection is closed).
  bool WritePiece();
  void FinishAnswer();
  void SetDeadline(ConnectionHost::Deadlines* list);
  // What its line (or name) and its answer not yet taken hold now, told
  // when it changes. HoldLine is false when that ends it: it holds the most
  // of the line budget, which is over (only growth can do that).
  bool HoldLine(std::size_t bytes);
  void HoldAnswer(std::size_t bytes);
  // The bytes of a read while its PROXY header is awaited; false when the
  // connection ended or was refused, else what of them follows the header
  // (possibly nothing) is in `rest`.
  bool ReadProxyHeader(const char* data, std::size_t length, std::string& rest);

  uvw::TCPHandle& handle;
  const ConnectionHost& host;
  const ConnectionId id;
  Phase phase = Phase::reading;
  std::optional<PeerAddress> peer;  // known once started
  bool peerDone = false;            // the client has ended its side
  // Where it waits for the client's end after its reply: the linger limit,
  // or the shorter one of a refused connection.
  ConnectionHost::Deadlines* lingerList = nullptr;

  bool awaitingHeader = false;  // from a trusted proxy, before its PROXY header
  std::string header;           // what of the header has come
  QueryFramer framer;
  std::size_t lineShare = 0;    // what it last told of its line
  std::size_t answerShare = 0;  // of its answer waiting for the client

  std::string answer;
  std::size_t answerSent = 0;  // bytes handed to libuv
  ReplyKind kind = ReplyKind::records;
  std::chrono::steady_clock::time_point queryAt;  // its line complete, for the answer time
  std::size_t queuedAtDeadline = 0;               // write queue when the write deadline was set

  ConnectionHost::Deadlines* deadlines = nullptr;  // the time limit it is under, if any
  ConnectionHost::Deadlines::Entry deadline;
};
