/*
 * Carries one query along a chain of daemon replies: the owners reply starts the composition, an
 * unknown name may lead to a second owners request, and then composing and resolving alternate
 * until the answer is delivered. Each pending handler holds a shared_ptr to the query, which keeps
 * it alive between replies. The composer and nameHash must change together, since resolve requests
 * carry the hash while the composer holds the name being answered.
 */
#include "server/query.h"

#include <exception>

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "server/other_form.h"

namespace {

std::string hex_hash(const crypto::Digest& hash) { return encoding::to_hex(crypto::as_bytes(hash)); }

}  // namespace

void Query::Begin(const QueryRoad& road, ConnectionId id, std::string name) {
  auto query = std::make_shared<Query>(road, id, std::move(name));
  const crypto::Digest hash = crypto::name_hash(query->composer->Name());
  query->nameHash = hex_hash(hash);
  try {
    query->Ask(rpc::kOwnersEndpoint, rpc::owners_request_body(hash),
               [query](bool success, std::vector<std::string> parts) { query->OnOwners(success, parts); });
  } catch (const std::exception& error) {
    // When the request throws, the failure itself becomes the answer and is delivered within this
    // call.
    query->composer->Fail(error);
    query->Deliver();
  }
}

Query::Query(const QueryRoad& road, ConnectionId id, std::string name)
    : road(road), connection(id), composer(std::make_unique<AnswerComposer>(std::move(name), road.replyLimits)) {}

void Query::Ask(std::string_view endpoint, std::string body, ReplyHandler then) {
  road.daemon.Ask(endpoint, std::move(body), std::move(then));
}

void Query::OnOwners(bool success, const std::vector<std::string>& parts) {
  composer->Start(success, parts);
  // An unknown name may be held in its other IDNA form (whois clients send
  // A-labels): ask once for that, and answer about it if known.
  // It costs a token of the client's query rate, as a query does.
  if (auto form = other_form_to_ask(*composer); form.Ok() && road.chargeAnother(connection)) {
    other = std::make_unique<AnswerComposer>(form.Value().name, road.replyLimits);
    const crypto::Digest otherHash = crypto::name_hash(form.Value().name);
    try {
      // The first line is copied into the handler because `form` ends with this block, before the
      // reply comes.
      Ask(rpc::kOwnersEndpoint, rpc::owners_request_body(otherHash),
          [self = shared_from_this(), line = form.Value().firstLine](bool ok, std::vector<std::string> reply) {
            self->OnOtherOwners(ok, reply, line);
          });
      return;
    } catch (const std::exception&) {
      // Not sent: the answer for the name as received stands.
      other.reset();
    }
  }
  ContinueAnswer();
}

void Query::OnOtherOwners(bool success, const std::vector<std::string>& parts, std::string firstLine) {
  other->Start(success, parts);
  road.otherFormLookedUp(shows_other_form(*other));
  if (shows_other_form(*other)) {
    other->Answer().insert(0, firstLine);
    // The move leaves `other` null, so the reset below frees a composition only when it was not
    // chosen.
    composer = std::move(other);
    nameHash = hex_hash(crypto::name_hash(composer->Name()));
  }
  other.reset();
  ContinueAnswer();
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
        self->ContinueAnswer();
      });
      return;
    } catch (const std::exception& error) {
      // The loop then tests Waiting() again, so a composition that has ended goes on to Deliver.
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
      [self = shared_from_this(), type, completion = std::move(completion)](bool success,
                                                                            std::vector<std::string> parts) {
        // The name is read when the reply comes and is still the one asked about: the composer is
        // replaced only before the first resolve request.
        completion(rpc::read_resolve_reply(success, parts, self->composer->Name(), type, self->road.replyLimits));
      });
}

// The text is moved out of the composer, so this has to be the last step of a query.
void Query::Deliver() { road.deliver(connection, std::move(composer->Answer()), composer->Outcome()); }
