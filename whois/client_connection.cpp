#include "whois/client_connection.h"

#include <algorithm>
#include <cstring>

ClientConnection& ClientConnection::Attach(uvw::TCPHandle& handle, const ConnectionHost& host, ConnectionId id) {
  // The handlers find the connection through the handle's user data, which
  // lives until the close completes: no closure holds it.
  handle.on<uvw::DataEvent>([](uvw::DataEvent& event, uvw::TCPHandle& h) {
    h.data<ClientConnection>()->HandleConnRead(event.data, event.length);
  });
  handle.on<uvw::EndEvent>([](uvw::EndEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnEnd(); });
  handle.on<uvw::ErrorEvent>([](uvw::ErrorEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnError(); });
  handle.on<uvw::WriteEvent>([](uvw::WriteEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnWritten(); });
  handle.on<uvw::ShutdownEvent>(
      [](uvw::ShutdownEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnShutDown(); });
  handle.on<uvw::CloseEvent>([](uvw::CloseEvent&, uvw::TCPHandle& h) { h.data<ClientConnection>()->OnClosed(); });
  auto connection = std::make_shared<ClientConnection>(handle, host, id);
  ClientConnection& made = *connection;
  handle.data(std::move(connection));
  return made;
}

ClientConnection::ClientConnection(uvw::TCPHandle& handle, const ConnectionHost& host, ConnectionId id)
    : handle(handle), host(host), id(id), framer(host.maxLine) {}

void ClientConnection::StartAdmitted(const PeerAddress& address) {
  peer = address;
  awaitingHeader = address.IsProxy();
  lingerList = host.linger;
  SetDeadline(host.idle);
  handle.read();
}

void ClientConnection::RefuseQuery(std::string refusal) { OnAnswer(std::move(refusal), ReplyKind::refusal); }

void ClientConnection::StartRefused(const PeerAddress& address, std::string refusal) {
  peer = address;
  if (refusal.empty()) {
    Close();
    return;
  }
  lingerList = host.refusal;
  // Reading from the start, so that the client's end is seen and its line
  // is read and dropped rather than left to turn the close into a reset.
  if (handle.read() != 0) return;  // failed at once, and so closed
  Reply(std::move(refusal), ReplyKind::refusal);
}

void ClientConnection::HandleConnRead(const char* data, std::size_t length) {
  if (phase != Phase::reading) return;  // one query per connection
  if (awaitingHeader) {
    std::string rest;
    if (!ReadProxyHeader(data, length, rest)) return;
    if (awaitingHeader || rest.empty()) return;
    HandleConnRead(rest.data(), rest.size());  // the client's own bytes, its line
    return;
  }
  const QueryFramer::Status status = framer.Feed(data, length);
  if (!HoldLine(framer.Held())) {
    End(Ending::line_too_long);  // it holds the most of the line budget, which is over
    return;
  }
  switch (status) {
    case QueryFramer::Status::need_more:
      return;
    case QueryFramer::Status::empty:
      End(Ending::empty_line);
      return;
    case QueryFramer::Status::too_long:
      End(Ending::line_too_long);
      return;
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
  HoldLine(name.size());  // less than the line: never past the budget
  host.lineComplete(*this, std::move(name));
}

bool ClientConnection::ReadProxyHeader(const char* data, std::size_t length, std::string& rest) {
  // Only what a header can hold is kept (a whole one is within the line
  // limit): past it the header is settled, as none.
  const std::size_t before = header.size();
  header.append(data, std::min(length, host.maxLine - std::min(before, host.maxLine)));
  if (!HoldLine(header.capacity())) {
    End(Ending::line_too_long);  // it holds the most of the line budget, which is over
    return false;
  }
  const whois::ProxyHeader read = whois::read_proxy_header(header, host.maxLine);
  if (read.status == whois::ProxyHeader::Status::need_more) return true;
  if (read.status == whois::ProxyHeader::Status::invalid) {
    End(Ending::bad_proxy_header);
    return false;
  }
  awaitingHeader = false;
  // What came after the header in this read: the client's own bytes (the
  // header was not whole before this read, so it ends within it).
  const std::size_t ownBytes = read.length - before;
  rest.assign(data + ownBytes, length - ownBytes);
  std::string().swap(header);
  HoldLine(0);
  std::string refusal = host.proxied(*this, read);
  if (refusal.empty()) return true;
  lingerList = host.refusal;
  SetDeadline(nullptr);
  Reply(std::move(refusal), ReplyKind::refusal);
  return false;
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

void ClientConnection::OnAnswer(std::string text, ReplyKind answerKind) {
  if (phase != Phase::querying) return;  // the client left, or was closed
  HoldLine(0);
  Reply(std::move(text), answerKind);
}

void ClientConnection::Reply(std::string text, ReplyKind replyKind) {
  phase = Phase::writing;
  answer = std::move(text);
  kind = replyKind;
  if (answer.empty()) {
    FinishAnswer();  // nothing to write: the FIN is the whole answer
    return;
  }
  // The answer, and the piece of it copied for libuv, until it is all out.
  HoldAnswer(answer.size() + std::min(kWritePiece, answer.size()));
  // Most answers fit the socket's buffer whole: written now, the FIN goes at
  // once rather than a turn of the loop later, when a queued write would
  // complete, and in the same segment as the answer. A failure here shows
  // again on the queued write, which reports it.
  if (const int taken = handle.tryWrite(answer.data(), answer.size(), true); taken > 0)
    answerSent = static_cast<std::size_t>(taken);
  if (answerSent == answer.size()) {
    FinishAnswer();
    return;
  }
  if (WritePiece()) SetDeadline(host.write);
}

bool ClientConnection::WritePiece() {
  const std::size_t length = std::min(kWritePiece, answer.size() - answerSent);
  auto bytes = std::make_unique<char[]>(length);
  std::memcpy(bytes.get(), answer.data() + answerSent, length);
  answerSent += length;
  // A failure is published as an ErrorEvent, which ends the connection.
  return handle.write(std::move(bytes), static_cast<unsigned int>(length)) == 0;
}

void ClientConnection::OnWritten() {
  if (phase != Phase::writing) return;
  if (answerSent < answer.size()) {
    // Progress: the limit starts again.
    if (WritePiece()) SetDeadline(host.write);
    return;
  }
  FinishAnswer();
}

void ClientConnection::FinishAnswer() {
  std::string().swap(answer);
  HoldAnswer(0);
  SetDeadline(nullptr);
  phase = Phase::shutting;
  host.replied(*this, kind);
  // FIN after the answer; the close waits for the client's own end, so
  // that nothing it still sends can make the kernel reset the answer. With
  // the answer all out (as it is here) the FIN goes at once; libuv's own
  // shutdown would wait a turn for the socket to be writable.
  if (handle.shutdownNow() == 0) {
    OnShutDown();
    return;
  }
  handle.shutdown();  // reports what failed, or waits for the writes
}

void ClientConnection::OnShutDown() {
  if (phase != Phase::shutting) return;
  if (peerDone) {
    Close();
    return;
  }
  phase = Phase::lingering;
  SetDeadline(lingerList);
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
        SetDeadline(host.write);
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
  host.ended(*this, why);
  Close();
}

void ClientConnection::Close() {
  if (phase == Phase::closed) return;
  phase = Phase::closed;
  SetDeadline(nullptr);
  // Its memory goes now, not when the close completes: one turn of the loop
  // may close a thousand connections that each hold a long line.
  framer.Release();
  std::string().swap(header);
  std::string().swap(answer);
  lineShare = answerShare = 0;
  host.closing(*this);  // what it held of every budget goes with it
  handle.close();
}

void ClientConnection::Abandon(std::string_view notice) {
  if (phase == Phase::querying) handle.tryWrite(notice.data(), notice.size(), true);
  Close();
}

void ClientConnection::OnClosed() {
  Close();  // a close begun elsewhere settles the books too
}

void ClientConnection::SetDeadline(ConnectionHost::Deadlines* list) {
  if (deadlines) deadlines->Remove(deadline);
  deadlines = list;
  if (!list) return;
  deadline = list->Add(*this);
  queuedAtDeadline = handle.writeQueueSize();
}

bool ClientConnection::HoldLine(std::size_t bytes) {
  if (lineShare == bytes) return true;
  lineShare = bytes;
  return host.holdsLine(*this, bytes);
}

void ClientConnection::HoldAnswer(std::size_t bytes) {
  if (answerShare == bytes) return;
  answerShare = bytes;
  host.holdsAnswer(*this, bytes);
}
