#include "server/query.h"

#include <exception>
#include <stdexcept>

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "server/other_form.h"

namespace {

std::string hex_hash(const crypto::Digest& hash) { return encoding::to_hex(crypto::as_bytes(hash)); }

std::size_t bytes_of(const Reply& reply) {
  std::size_t bytes = 0;
  if (reply.Ok())
    for (const auto& part : reply.Value()) bytes += part.size();
  return bytes;
}

// A reply over the transport bound gets the exception line, as one the
// reader refuses by its size; any other failure reads as a failed request.
void start_composer(AnswerComposer& composer, const Reply& reply) {
  if (reply.Is(util::Kind::too_large)) {
    composer.Fail(std::length_error(reply.Error()));
    return;
  }
  static const std::vector<std::string> kNone;
  composer.Start(reply.Ok(), reply.Ok() ? reply.Value() : kNone);
}

}  // namespace

void Query::Begin(const QueryRoad& road, ConnectionId id, std::string name) {
  auto query = std::make_shared<Query>(road, id, std::move(name));
  const crypto::Digest hash = crypto::name_hash(query->composer->Name());
  query->nameHash = hex_hash(hash);
  // Sent once the query budget has room for its reply.
  road.admit(id, [query, body = rpc::owners_request_body(hash)]() mutable {
    try {
      query->Ask(rpc::kOwnersEndpoint, std::move(body),
                 [query](Reply reply) { query->OnOwners(reply); });
    } catch (const std::exception& error) {
      query->composer->Fail(error);
      query->Deliver();
    }
  });
}

Query::Query(const QueryRoad& road, ConnectionId id, std::string name)
    : road(road), connection(id), composer(std::make_unique<AnswerComposer>(std::move(name), road.replyLimits)) {}

void Query::Ask(std::string_view method, std::string body, ReplyHandler then) {
  road.daemon.Ask(method, std::move(body), std::move(then));
}

void Query::OnOwners(const Reply& reply) {
  start_composer(*composer, reply);
  if (!Charge(bytes_of(reply))) return;
  // An unknown name may be held in its other IDNA form (whois clients send
  // A-labels): ask once for that, and answer about it if known.
  // It costs a token of the client's query rate, as a query does.
  if (auto form = other_form_to_ask(*composer); form.Ok() && road.chargeAnother(connection)) {
    other = std::make_unique<AnswerComposer>(form.Value().name, road.replyLimits);
    const crypto::Digest otherHash = crypto::name_hash(form.Value().name);
    // Another reply to hold: it waits for room like the first.
    road.admit(connection, [self = shared_from_this(), body = rpc::owners_request_body(otherHash),
                            line = form.Value().firstLine]() mutable {
      try {
        self->Ask(rpc::kOwnersEndpoint, std::move(body),
                  [self, line](Reply reply) { self->OnOtherOwners(reply, line); });
      } catch (const std::exception&) {
        // Not sent: the answer for the name as received stands.
        self->other.reset();
        self->ContinueAnswer();
      }
    });
    return;
  }
  ContinueAnswer();
}

void Query::OnOtherOwners(const Reply& reply, std::string firstLine) {
  start_composer(*other, reply);
  road.otherFormLookedUp(shows_other_form(*other));
  if (!Charge(bytes_of(reply))) return;
  if (shows_other_form(*other)) {
    other->Answer().insert(0, firstLine);
    composer = std::move(other);
    nameHash = hex_hash(crypto::name_hash(composer->Name()));
  }
  other.reset();
  ContinueAnswer();
}

bool Query::Charge(std::size_t replyBytes) {
  const std::size_t held = replyBytes + composer->HeldBytes() + (other ? other->HeldBytes() : 0);
  return road.charge(connection, held);
}

void Query::ContinueAnswer() {
  while (composer->Waiting()) {
    const VNSType type = composer->PendingType();
    if (type == VNSType::none) {
      composer->Resume(ResolvedAddress{});  // nothing to ask the daemon
      continue;
    }
    try {
      // The handler carries the composition on: nothing waits for it.
      AsyncGetAddress(type, [self = shared_from_this()](ResolvedAddress address) {
        self->composer->Resume(address);
        if (self->Charge()) self->ContinueAnswer();
      });
      return;
    } catch (const std::exception& error) {
      composer->Fail(error);
    }
  }
  Deliver();
}

void Query::AsyncGetAddress(VNSType type, std::function<void(ResolvedAddress)> completion) {
  if (type == VNSType::none) {
    completion(ResolvedAddress{});
    return;
  }
  Ask(rpc::kResolveEndpoint, rpc::resolve_request_body(nameHash, type),
      [self = shared_from_this(), type, completion = std::move(completion)](Reply reply) {
        static const std::vector<std::string> kNone;
        completion(rpc::read_resolve_reply(reply.Ok(), reply.Ok() ? reply.Value() : kNone, self->composer->Name(),
                                           type, self->road.replyLimits));
      });
}

// The text is moved out of the composer, so this has to be the last step of a query.
void Query::Deliver() { road.deliver(connection, std::move(composer->Answer()), composer->Outcome()); }
