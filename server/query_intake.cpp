// The road of one query: its line, the owners request, the answer composed
// entry by entry over resolve requests, and its delivery on the loop thread.

#include <cstdio>

#include "crypto/name_key.h"
#include "encoding/hex.h"
#include "daemon/owners.h"
#include "server/answer_composer.h"
#include "server/answer_outbox.h"
#include "server/client_connection.h"
#include "server/log_escape.h"
#include "server/other_form.h"
#include "server/whois_server.h"
#include "util/print_line.h"

// One query between its line and its answer. Passed along the chain of
// request callbacks, one at a time, so it needs no lock of its own.
struct PendingQuery {
  PendingQuery(std::shared_ptr<uvw::TCPHandle> c, WhoisServer* s, std::string name, const crypto::Digest& hash,
               const rpc::ReplyLimits& limits)
      : connection(std::move(c)), server(s), nameHash(encoding::to_hex(crypto::as_bytes(hash))),
        composer(std::move(name), limits) {}

  std::shared_ptr<uvw::TCPHandle> connection;
  // Not an owner: the server outlives every query, since its destructor
  // first destroys the daemon link, which runs every pending callback. A
  // shared reference here could make a library thread the one that destroys
  // the server, and the link from inside its own callback.
  WhoisServer* server;
  std::string nameHash;  // lowercase hex, as the resolve requests carry it
  AnswerComposer composer;
  bool otherFormAsked = false;  // for the operator's counters
  bool otherFormShown = false;
};

void WhoisServer::HandleConnRead(uvw::TCPHandle& connection, const char* data, std::uint32_t length) {
  std::optional<std::string> line = connection.data<ClientConnection>()->OnData(data, length);
  if (!line) return;
  std::string name = std::move(*line);
  ++stats.queries;
  util::print_line(stdout, "lookup name : " + escape_for_log(name));

  const crypto::Digest hash = crypto::name_hash(name);
  auto query = std::make_shared<PendingQuery>(connection.shared_from_this(), this, std::move(name), hash,
                                              replyLimits);
  vmq->client.request(
      vmq->conn, rpc::kOwnersEndpoint,
      [query](bool success, std::vector<std::string> parts) {
        query->composer.Start(success, parts);
        // An unknown name may be held in its other IDNA form (whois clients
        // send A-labels): ask once for that, and answer about it if known.
        if (auto other = other_form_to_ask(query->composer); other.Ok()) {
          const crypto::Digest otherHash = crypto::name_hash(other.Value().name);
          auto second = std::make_shared<PendingQuery>(query->connection, query->server,
                                                       other.Value().name, otherHash,
                                                       query->server->replyLimits);
          query->otherFormAsked = second->otherFormAsked = second->otherFormShown = true;
          try {
            query->server->vmq->client.request(
                query->server->vmq->conn, rpc::kOwnersEndpoint,
                [query, second, line = other.Value().firstLine](bool ok, std::vector<std::string> reply) {
                  second->composer.Start(ok, reply);
                  if (shows_other_form(second->composer)) {
                    second->composer.Answer().insert(0, line);
                    second->server->ContinueAnswer(second);
                  } else {
                    query->server->ContinueAnswer(query);
                  }
                },
                rpc::owners_request_body(otherHash));
            return;
          } catch (const std::exception&) {
            // Not handed over: the answer for the name as received stands.
            query->otherFormAsked = false;
          }
        }
        query->server->ContinueAnswer(query);
      },
      rpc::owners_request_body(hash));
}

void WhoisServer::ContinueAnswer(std::shared_ptr<PendingQuery> query) {
  AnswerComposer& composer = query->composer;
  while (composer.Waiting()) {
    const VNSType type = composer.PendingType();
    if (type == VNSType::none) {
      composer.Resume(ResolvedAddress{});  // nothing to ask the daemon
      continue;
    }
    try {
      // The callback carries the composition on: no thread waits for it.
      AsyncGetAddress(query->nameHash, composer.Name(), type, [query](ResolvedAddress address) {
        query->composer.Resume(address);
        query->server->ContinueAnswer(query);
      });
      return;
    } catch (const std::exception& error) {
      composer.Fail(error);
    }
  }
  outbox->Post({std::move(query->connection), std::move(composer.Answer()), composer.Outcome(),
                query->otherFormAsked, query->otherFormShown});
}

void WhoisServer::DeliverAnswer(FinishedAnswer answer) {
  stats.otherFormAsked += answer.otherFormAsked;  // made, whether or not the client waited
  stats.otherFormShown += answer.otherFormShown;
  // The client left, or was closed: its connection drops its data once closed.
  if (answer.connection->closing()) return;
  answer.connection->data<ClientConnection>()->OnAnswer(std::move(answer.text), answer.outcome);
}
