// The road of one query: its line, the owners request, the answer composed
// entry by entry over resolve requests, and its delivery on the loop thread.

#include <cstdio>
#include <cstring>

#include "crypto/name_key.h"
#include "encoding/hex.h"
#include "daemon/owners.h"
#include "server/answer_composer.h"
#include "server/answer_outbox.h"
#include "server/client_session.h"
#include "server/log_escape.h"
#include "server/other_form.h"
#include "server/whois_server.h"
#include "util/print_line.h"

// One query between its line and its answer. Passed along the chain of
// request callbacks, one at a time, so it needs no lock of its own.
struct PendingQuery {
  PendingQuery(std::shared_ptr<uvw::TCPHandle> c, std::shared_ptr<WhoisServer> s, std::string name,
               const crypto::Digest& hash)
      : connection(std::move(c)), server(std::move(s)), nameHash(encoding::to_hex(crypto::as_bytes(hash))),
        composer(std::move(name)) {}

  std::shared_ptr<uvw::TCPHandle> connection;
  std::shared_ptr<WhoisServer> server;
  std::string nameHash;  // lowercase hex, as the resolve requests carry it
  AnswerComposer composer;
};

void WhoisServer::HandleConnRead(uvw::TCPHandle& connection, const char* data, std::uint32_t length) {
  auto session = connection.data<ClientSession>();
  // One query per connection: what follows its line is read and dropped.
  if (session->phase != ClientSession::Phase::reading) return;
  switch (session->framer.feed(data, length)) {
    case QueryFramer::Status::need_more:
      return;
    case QueryFramer::Status::empty:
    case QueryFramer::Status::too_long:
      connection.close();
      return;
    case QueryFramer::Status::query:
      break;
  }
  session->phase = ClientSession::Phase::querying;
  SetDeadline(connection, *session, nullptr);
  std::string name = session->framer.take_name();
  util::print_line(stdout, "lookup name : " + escape_for_log(name));

  const crypto::Digest hash = crypto::name_hash(name);
  auto query = std::make_shared<PendingQuery>(connection.shared_from_this(), shared_from_this(),
                                              std::move(name), hash);
  vmq->client.request(
      vmq->conn, rpc::owners_endpoint,
      [query](bool success, std::vector<std::string> parts) {
        query->composer.Start(success, parts);
        // An unknown name may be held in its other IDNA form (whois clients
        // send A-labels): ask once for that, and answer about it if known.
        if (auto other = other_form_to_ask(query->composer); other.Ok()) {
          const crypto::Digest otherHash = crypto::name_hash(other.Value().name);
          auto second = std::make_shared<PendingQuery>(query->connection, query->server,
                                                       other.Value().name, otherHash);
          try {
            query->server->vmq->client.request(
                query->server->vmq->conn, rpc::owners_endpoint,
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
  outbox->post(std::move(query->connection), std::move(composer.Answer()));
}

void WhoisServer::DeliverAnswer(std::shared_ptr<uvw::TCPHandle> connection, std::string answer) {
  if (connection->closing()) return;  // the client left, or broke the connection
  connection->data<ClientSession>()->phase = ClientSession::Phase::answering;
  if (answer.empty()) {
    connection->shutdown();  // nothing to write: the FIN is the whole answer
    return;
  }
  auto bytes = std::make_unique<char[]>(answer.size());
  std::memcpy(bytes.get(), answer.data(), answer.size());
  connection->write(std::move(bytes), static_cast<unsigned int>(answer.size()));
}
