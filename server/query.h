#pragma once
// One query, from its line to its answer handed to its connection: the
// owners request, once more for the name's other IDNA form when the name is
// unknown, then the answer composed entry by entry, each vornnet or mirrow
// entry resolved through one resolve request. Nothing waits for the daemon:
// each reply's handler carries the composition on and returns. Loop thread
// only (the daemon link runs every handler there).
//
// A query names its connection by id, never by reference: the connection
// may be gone when the answer is ready, and is then looked up in vain.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/reply_json.h"
#include "daemon/vmq.h"
#include "server/answer_composer.h"
#include "whois/connection_host.h"
#include "vns/resolved_address.h"
#include "vns/vns_type.h"

// What every query shares. Outlives every query: the server closes the
// daemon link, which ends every handler still pending, before it goes.
struct QueryRoad {
  VMQ& daemon;
  rpc::ReplyLimits replyLimits;
  // Hands a finished answer to connection `id`, if it still waits for one.
  std::function<void(ConnectionId id, std::string text, AnswerOutcome outcome)> deliver;
  // An owners request of connection `id` is ready: `send` sends it, now or
  // once the query budget has room (or never, if the connection goes first).
  std::function<void(ConnectionId id, std::function<void()> send)> admit;
  // What the query of connection `id` holds now. False: the connection is
  // gone (perhaps closed for holding the most), and the query ends.
  std::function<bool(ConnectionId id, std::size_t bytes)> charge;
  // Takes a token of connection `id`'s query rate for a further request
  // (the other IDNA form's); false when there is none, and then it is not
  // asked.
  std::function<bool(ConnectionId id)> chargeAnother;
  // The other form of a name was looked up, and `shown`: the answer is about it.
  std::function<void(bool shown)> otherFormLookedUp;
};

class Query : public std::enable_shared_from_this<Query> {
 public:
  // Starts the query for `name` on behalf of connection `id`: the owners
  // request goes out now, and the answer reaches road.deliver later, never
  // inside this call (unless the request cannot be made at all).
  static void Begin(const QueryRoad& road, ConnectionId id, std::string name);

  Query(const QueryRoad& road, ConnectionId id, std::string name);
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

 private:
  // Every request of the query goes out here, and every reply comes back
  // through here before `then` takes it.
  void Ask(std::string_view endpoint, std::string body, ReplyHandler then);
  void OnOwners(bool success, const std::vector<std::string>& parts);
  void OnOtherOwners(bool success, const std::vector<std::string>& parts, std::string firstLine);
  // Composes on while entries can be written, and asks for the address of
  // the next one that needs it; hands the answer over once complete.
  void ContinueAnswer();
  // Asks the daemon for the sealed value of the record of `type` for the
  // name being answered, opens it under the name's key and calls
  // `completion` with the address, or with none, exactly once. Type none
  // asks nothing and completes at once.
  void AsyncGetAddress(VNSType type, std::function<void(ResolvedAddress)> completion);
  // The one place the answer leaves the query.
  void Deliver();
  // Tells the budget what the query holds (`replyBytes`: a reply's text
  // being read); false when the query is to end.
  bool Charge(std::size_t replyBytes = 0);

  const QueryRoad& road;
  const ConnectionId connection;
  std::string nameHash;  // of the name being answered, lowercase hex as resolve requests carry it
  std::unique_ptr<AnswerComposer> composer;  // for the name being answered
  std::unique_ptr<AnswerComposer> other;     // for its other form, while that is asked
};
