#include "lookup/query.h"

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "lookup/owners_result.h"

namespace {

std::string hex_hash(const crypto::Digest& hash) { return encoding::to_hex(crypto::as_bytes(hash)); }

}  // namespace

void Query::Begin(const QueryRoad& road, ConnectionId id, std::string name) {
  auto query = std::make_shared<Query>(road, id, std::move(name));
  const crypto::Digest hash = crypto::name_hash(query->result.name);
  query->nameHash = hex_hash(hash);
  // Sent once the daemon and the query budget have room for it.
  road.ask(id, RequestKind::owners, vornd::kOwnersMethod, vornd::owners_request_body(hash),
           [query](Reply reply) { query->OnOwners(reply); });
}

Query::Query(const QueryRoad& road, ConnectionId id, std::string name) : road(road), connection(id) {
  result.askedName = name;
  result.name = std::move(name);
}

void Query::OnOwners(const Reply& reply) {
  auto read = lookup::result_of_owners(std::move(result.name), reply, road.replyLimits);
  result = std::move(read.result);
  held = read.heldBytes;
  if (!Charge(reply_bytes(reply))) return;
  // An unknown name may be held in its other IDNA form (whois clients send
  // A-labels): ask once for that, and answer about it if known.
  // It costs a token of the client's query rate, as a query does.
  if (auto other = lookup::other_form_to_ask(result); other.Ok() && road.chargeAnother(connection)) {
    const crypto::Digest otherHash = crypto::name_hash(other.Value().name);
    // Another reply to hold: it waits for room like the first.
    road.ask(connection, RequestKind::other_form_owners, vornd::kOwnersMethod, vornd::owners_request_body(otherHash),
             [self = shared_from_this(), other = std::move(other).Value()](Reply reply) mutable {
               self->OnOtherOwners(reply, std::move(other));
             });
    return;
  }
  ResolveNext();
}

void Query::OnOtherOwners(const Reply& reply, lookup::OtherName other) {
  if (reply.Is(util::Kind::busy)) {
    DeliverBusy();
    return;
  }
  auto read = lookup::result_of_owners(std::move(other.name), reply, road.replyLimits);
  const bool shown = lookup::shows_other_form(read.result);
  road.otherFormLookedUp(shown);
  if (!road.charge(connection, reply_bytes(reply) + held + read.heldBytes)) return;
  if (shown) {
    read.result.askedName = std::move(result.askedName);
    read.result.shownForm = other.form;
    result = std::move(read.result);
    held = read.heldBytes;
    nameHash = hex_hash(crypto::name_hash(result.name));
  }
  ResolveNext();
}

bool Query::Charge(std::size_t replyBytes) { return road.charge(connection, replyBytes + held); }

void Query::ResolveNext() {
  while (nextEntry < result.entries.size() && !lookup::needs_address(result, nextEntry)) ++nextEntry;
  if (nextEntry == result.entries.size()) {
    Deliver();
    return;
  }
  const VNSType type = result.entries[nextEntry].type;
  // The handler carries the lookup on: nothing waits for it.
  road.ask(connection, RequestKind::resolve, vornd::kResolveMethod, vornd::resolve_request_body(nameHash, type),
           [self = shared_from_this(), type](Reply reply) {
             if (reply.Is(util::Kind::busy)) {
               self->DeliverBusy();
               return;
             }
             auto& entry = self->result.entries[self->nextEntry++];
             entry.address = vornd::read_resolve_reply(reply, self->result.name, type, self->road.replyLimits);
             if (self->Charge()) self->ResolveNext();
           });
}

void Query::Deliver() { road.deliver(connection, std::move(result)); }

void Query::DeliverBusy() {
  result.outcome = lookup::Outcome::busy;
  result.entries.clear();
  result.lastEntryPartial = false;
  Deliver();
}
