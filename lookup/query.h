#pragma once
// One lookup, from a name to its result handed to its front end: the owners
// request, once more for the name's other IDNA form when the name is
// unknown, then each vornnet or mirrow entry resolved through one resolve
// request. Each request goes out through the road (road.ask), which sends
// it when the daemon has room for it, or fails it as busy (Kind::busy) when
// it waited too long: the query then ends with Outcome::busy. Nothing waits
// for the daemon: each reply's handler carries the lookup on and returns.
// Loop thread only (the daemon link runs every handler there).
//
// A query names its connection by id, never by reference: the connection
// may be gone when the result is ready, and is then looked up in vain.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/reply_json.h"
#include "daemon/vmq.h"
#include "limits/request_kind.h"
#include "lookup/connection_id.h"
#include "lookup/lookup_result.h"
#include "lookup/other_form.h"

// What every query shares. Outlives every query: the server closes the
// daemon link, which ends every handler still pending, before it goes.
struct QueryRoad {
  vornd::ReplyLimits replyLimits;
  // Hands a finished result to connection `id`, if it still waits for one.
  std::function<void(ConnectionId id, lookup::LookupResult result)> deliver;
  // A daemon request of connection `id`'s query is ready: `body` to RPC
  // `method`. It is sent once the daemon has room for it (and the query
  // budget for an owners reply), and `handler` runs with the reply; or it
  // is failed as busy, having waited too long; or it is dropped unsent,
  // handler and all, when the connection goes first.
  std::function<void(ConnectionId id, RequestKind kind, const char* method, std::string body, ReplyHandler handler)>
      ask;
  // What the query of connection `id` holds now. False: the connection is
  // gone (perhaps closed for holding the most), and the query ends.
  std::function<bool(ConnectionId id, std::size_t bytes)> charge;
  // Takes a token of connection `id`'s query rate for a further request
  // (the other IDNA form's); false when there is none, and then it is not
  // asked.
  std::function<bool(ConnectionId id)> chargeAnother;
  // The other form of a name was looked up, and `shown`: the result is about it.
  std::function<void(bool shown)> otherFormLookedUp;
};

class Query : public std::enable_shared_from_this<Query> {
 public:
  // Starts the query for `name` on behalf of connection `id`: the owners
  // request goes out through road.ask, and the result reaches
  // road.deliver later, never inside this call.
  static void Begin(const QueryRoad& road, ConnectionId id, std::string name);

  Query(const QueryRoad& road, ConnectionId id, std::string name);
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

 private:
  void OnOwners(const Reply& reply);
  void OnOtherOwners(const Reply& reply, lookup::OtherName other);
  // Asks for the address of the next entry that needs one, and hands the
  // result over once none is left.
  void ResolveNext();
  // The one place the result leaves the query.
  void Deliver();
  // A request that waited past its bound was not sent: the query ends busy.
  void DeliverBusy();
  // Tells the budget what the query holds (`replyBytes`: a reply's text
  // being read); false when the query is to end.
  bool Charge(std::size_t replyBytes = 0);

  const QueryRoad& road;
  const ConnectionId connection;
  std::string nameHash;  // of the name being answered, lowercase hex as resolve requests carry it
  lookup::LookupResult result;
  std::size_t held = 0;       // what reading the reply behind `result` holds
  std::size_t nextEntry = 0;  // the first entry whose address is not yet asked for
};
