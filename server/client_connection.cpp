#include "server/client_connection.h"

#include <algorithm>
#include <cstring>

#include "server/whois_server.h"

void ClientConnection::Attach(uvw::TCPHandle& handle, std::shared_ptr<WhoisServer> server) {
  // The handlers find the connection through the handle's user data, which
  // lives until the close completes: no closure holds it.
  handle.on<uvw::DataEvent>([server = server.get()](uvw::DataEvent& event, uvw::TCPHandle& h) {
    server->HandleConnRead(h, event.data.get(), static_cast<std::uint32_t>(event.length));
  });
  handle.on<uvw::EndEvent>([](uvw::EndEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnEnd(); });
  handle.on<uvw::ErrorEvent>([](uvw::ErrorEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnError(); });
  handle.on<uvw::WriteEvent>([](uvw::WriteEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnWritten(); });
  handle.on<uvw::ShutdownEvent>(
      [](uvw::ShutdownEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnShutDown(); });
  handle.on<uvw::CloseEvent>([](uvw::CloseEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnClosed(); });
  handle.data(std::make_shared<ClientConnection>(handle, std::move(server)));
}

ClientConnection::ClientConnection(uvw::TCPHandle& handle, std::shared_ptr<WhoisServer> server)
    : handle(handle), server(std::move(server)), framer(this->server->limits.maxLine) {
  this->server->connections.insert(this);
}

void ClientConnection::StartAdmitted(const PeerAddress& address) {
  peer = address;
  started = true;
  admitted = true;
  server->admission.Add(address);
  ServerStats& stats = server->stats;
  stats.openMost = std::max(stats.openMost, ++stats.openNow);
  SetDeadline(server->idleDeadlines.get());
  handle.read();
}

void ClientConnection::StartRefused(const PeerAddress& address, std::string refusal) {
  peer = address;
  started = true;
  ServerStats& stats = server->stats;
  stats.openMost = std::max(stats.openMost, ++stats.openNow);
  ++stats.closedRefused;
  if (refusal.empty()) {
    Close();
    return;
  }
  ++server->refusing;
  refusing = true;
  phase = Phase::querying;  // as if asked: the refusal is its answer
  // Reading from the start, so that the client's end is seen and its line
  // is read and dropped rather than left to turn the close into a reset.
  handle.read();
  if (phase == Phase::querying) OnAnswer(std::move(refusal), AnswerOutcome::records);
}

std::optional<std::string> ClientConnection::OnData(const char* data, std::size_t length) {
  if (phase != Phase::reading) return std::nullopt;  // one query per connection
  const QueryFramer::Status status = framer.Feed(data, length);
  SetLineShare(framer.Held());
  switch (status) {
    case QueryFramer::Status::need_more:
      server->EnforceLineBudget();  // may close this very connection
      return std::nullopt;
    case QueryFramer::Status::empty:
      End(Ending::empty_line);
      return std::nullopt;
    case QueryFramer::Status::too_long:
      End(Ending::line_too_long);
      return std::nullopt;
    case QueryFramer::Status::query:
      break;
  }
  phase = Phase::querying;
  queryAt = std::chrono::steady_clock::now();
  SetDeadline(nullptr);
  std::string name = framer.TakeName();
  // The name is held, and copied along the query's road, until its answer
  // comes: it stays in the line budget until then, so that a crowd of long
  // names cannot pile up behind a slow daemon.
  SetLineShare(name.size());
  return name;
}

void ClientConnection::OnEnd() {
  peerDone = true;
  switch (phase) {
    case Phase::reading:
      End(Ending::client_gone);  // gave up before its line
      return;
    case Phase::lingering:
      Close();
      return;
    default:
      // It may end its side after its line and still read: the answer is
      // written all the same.
      return;
  }
}

void ClientConnection::OnError() {
  switch (phase) {
    case Phase::closed:
      return;  // a write cancelled by our own close
    case Phase::shutting:
    case Phase::lingering:
      Close();  // its answer is out
      return;
    default:
      End(Ending::client_gone);
      return;
  }
}

void ClientConnection::OnAnswer(std::string text, AnswerOutcome kind) {
  if (phase != Phase::querying) return;  // the client left, or was closed
  SetLineShare(0);
  phase = Phase::writing;
  answer = std::move(text);
  outcome = kind;
  if (answer.empty()) {
    FinishAnswer();  // nothing to write: the FIN is the whole answer
    return;
  }
  // The answer, and the piece of it copied for libuv, until it is all out.
  SetAnswerShare(answer.size() + std::min(kWritePiece, answer.size()));
  server->EnforceAnswerBudget();  // may close this very connection
  if (phase != Phase::writing) return;
  WritePiece();
  if (phase == Phase::writing) SetDeadline(server->writeDeadlines.get());
}

void ClientConnection::WritePiece() {
  const std::size_t length = std::min(kWritePiece, answer.size() - answerSent);
  auto bytes = std::make_unique<char[]>(length);
  std::memcpy(bytes.get(), answer.data() + answerSent, length);
  answerSent += length;
  // A failure is published as an ErrorEvent, which ends the connection.
  handle.write(std::move(bytes), static_cast<unsigned int>(length));
}

void ClientConnection::OnWritten() {
  if (phase != Phase::writing) return;
  if (answerSent < answer.size()) {
    WritePiece();
    // Progress: the limit starts again.
    if (phase == Phase::writing) SetDeadline(server->writeDeadlines.get());
    return;
  }
  FinishAnswer();
}

void ClientConnection::FinishAnswer() {
  ServerStats& stats = server->stats;
  if (admitted) {
    switch (outcome) {
      case AnswerOutcome::records: ++stats.answersRecords; break;
      case AnswerOutcome::no_results: ++stats.answersNoResults; break;
      case AnswerOutcome::cannot_find: ++stats.answersCannotFind; break;
      case AnswerOutcome::exception: ++stats.answersException; break;
    }
    stats.answerTimes.Record(std::chrono::steady_clock::now() - queryAt);
  }
  std::string().swap(answer);
  SetAnswerShare(0);
  SetDeadline(nullptr);
  phase = Phase::shutting;
  // FIN after the answer; the close waits for the client's own end, so
  // that nothing it still sends can make the kernel reset the answer.
  handle.shutdown();
}

void ClientConnection::OnShutDown() {
  if (phase != Phase::shutting) return;
  if (peerDone) {
    Close();
    return;
  }
  phase = Phase::lingering;
  SetDeadline(admitted ? server->lingerDeadlines.get() : server->refusalDeadlines.get());
}

void ClientConnection::OnDeadline() {
  deadlines = nullptr;  // its entry is gone from the list
  switch (phase) {
    case Phase::reading:
      End(Ending::idle);
      return;
    case Phase::writing:
      // Bytes accepted within the piece count as progress too, so that a
      // client reading slowly still gets a large answer.
      if (handle.writeQueueSize() < queuedAtDeadline) {
        SetDeadline(server->writeDeadlines.get());
        return;
      }
      End(Ending::write_limit);
      return;
    default:
      Close();  // lingering: the answer is out
      return;
  }
}

void ClientConnection::End(Ending why) {
  if (phase == Phase::closed) return;
  ServerStats& stats = server->stats;
  switch (why) {
    case Ending::empty_line: ++stats.closedEmptyLine; break;
    case Ending::line_too_long: ++stats.closedLineTooLong; break;
    case Ending::idle: ++stats.closedIdle; break;
    case Ending::evicted: ++stats.closedEvicted; break;
    case Ending::refused: ++stats.closedRefused; break;
    case Ending::write_limit: ++stats.closedWriteLimit; break;
    case Ending::client_gone: ++stats.closedClientGone; break;
  }
  Close();
}

void ClientConnection::Close() {
  if (phase == Phase::closed) return;
  phase = Phase::closed;
  SetDeadline(nullptr);
  // Its memory goes now, not when the close completes: one turn of the loop
  // may close a thousand connections that each hold a long line.
  framer.Release();
  SetLineShare(0);
  std::string().swap(answer);
  SetAnswerShare(0);
  if (admitted) server->admission.Remove(*peer);
  if (refusing) --server->refusing;
  server->connections.erase(this);
  handle.close();
}

void ClientConnection::OnClosed() {
  Close();  // a close begun elsewhere (the server stopping) settles the books too
  if (started) --server->stats.openNow;
}

void ClientConnection::SetDeadline(DeadlineList* list) {
  if (deadlines) deadlines->Remove(deadline);
  deadlines = list;
  if (!list) return;
  deadline = list->Add(*this);
  queuedAtDeadline = handle.writeQueueSize();
}

void ClientConnection::SetLineShare(std::size_t bytes) {
  server->lineBudget.Change(this, lineShare, bytes);
  lineShare = bytes;
}

void ClientConnection::SetAnswerShare(std::size_t bytes) {
  server->answerBudget.Change(this, answerShare, bytes);
  answerShare = bytes;
}
