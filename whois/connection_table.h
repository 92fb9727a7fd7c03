#pragma once
// The WHOIS front end's open connections, by id, and the deadline lists that
// time their phases. A connection is in the table from its accept until its
// close begins (the host's closing calls Remove). Loop thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "limits/limits.h"
#include "uvw/uvw.h"
#include "whois/connection_host.h"

class ClientConnection;

class ConnectionTable {
 public:
  // `host` outlives the table; its deadline lists are the table's, once made.
  explicit ConnectionTable(ConnectionHost& host) : host(host) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Makes the deadline lists on `loop`, each with its limit, and hands them
  // to the host: before the first connection.
  void StartDeadlines(uvw::Loop& loop, const Limits& limits);
  // A connection accepted on `handle`, with an id never used before.
  ClientConnection& Attach(uvw::TCPHandle& handle);
  // An id never used before, for a lookup that is not a connection's here
  // (an HTTP request): one id space, so a result finds its way by id alone.
  ConnectionId NewId() { return ++lastId; }
  // None once its close has begun.
  ClientConnection* Find(ConnectionId id) const;
  void Remove(ConnectionId id) { open.erase(id); }
  bool Empty() const { return open.empty(); }

  // The connection to close for a newcomer at the cap in all: the answered
  // one lingering longest, else the one waiting longest for its line whose
  // bytes are not already in the kernel; none if no connection may give up
  // its slot.
  ClientConnection* RoomMaker() const;
  // Some connection is still before its answer is out.
  bool Owing() const;
  // Closes every connection, then the deadline lists. With `notice`, a
  // query still waiting for its answer is given it first (see
  // ClientConnection::Abandon); what else waits is dropped.
  void CloseAll(std::optional<std::string_view> notice);

 private:
  // Connections waiting for their line looked at, oldest first, for one to
  // evict: one whose bytes are already in the kernel is about to be read and is
  // passed over. A few, so that a crowd of them cannot make each accept slow.
  static constexpr std::size_t kEvictionScan = 16;

  ConnectionHost& host;
  ConnectionId lastId = 0;
  std::unordered_map<ConnectionId, ClientConnection*> open;
  std::unique_ptr<ConnectionHost::Deadlines> idle;     // reading: oldest first, the eviction order
  std::unique_ptr<ConnectionHost::Deadlines> write;    // writing: progress within writeLimit
  std::unique_ptr<ConnectionHost::Deadlines> linger;   // lingering after an answer
  std::unique_ptr<ConnectionHost::Deadlines> refusal;  // lingering after a refusal
};
