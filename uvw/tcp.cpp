#include "uvw/tcp.h"

#include <new>

#include "uvw/addr.h"

namespace uvw {

namespace {

// A write in flight: libuv needs the request and the bytes until completion.
struct WriteReq {
  uv_write_t req;
  std::unique_ptr<char[]> bytes;
};

// The requests' owners, recovered in their callbacks.
template <typename Req>
std::unique_ptr<Req> adopt(Req* req) noexcept {
  return std::unique_ptr<Req>(req);
}

}  // namespace

int TCPHandle::init() noexcept { return uv_tcp_init(rawLoop(), raw()); }

int TCPHandle::bind(const sockaddr& addr, unsigned flags) {
  int rc = uv_tcp_bind(raw(), &addr, flags);
  if (rc != 0) return check(rc);
  // libuv keeps EADDRINUSE from bind(2) to report at listen or connect. The
  // socket is then left unbound, which shows as port 0; report it now, where
  // the caller chose the address.
  if (port_of(sock()) == 0) return check(UV_EADDRINUSE);
  return 0;
}

int TCPHandle::open(int fd) { return check(uv_tcp_open(raw(), static_cast<uv_os_sock_t>(fd))); }

int TCPHandle::listen(int backlog) { return check(uv_listen(stream(), backlog, &TCPHandle::onConnection)); }

int TCPHandle::accept(TCPHandle& client) { return check(uv_accept(stream(), client.stream())); }

int TCPHandle::connect(const sockaddr& addr) {
  auto req = std::make_unique<uv_connect_t>();
  int rc = uv_tcp_connect(req.get(), raw(), &addr, &TCPHandle::onConnect);
  if (rc == 0) req.release();
  return check(rc);
}

int TCPHandle::read() { return check(uv_read_start(stream(), &TCPHandle::onAlloc, &TCPHandle::onRead)); }

int TCPHandle::stop() { return check(uv_read_stop(stream())); }

int TCPHandle::write(std::unique_ptr<char[]> data, unsigned int length) {
  auto req = std::make_unique<WriteReq>();
  req->bytes = std::move(data);
  req->req.data = req.get();
  uv_buf_t buf = uv_buf_init(req->bytes.get(), length);
  int rc = uv_write(&req->req, stream(), &buf, 1, &TCPHandle::onWrite);
  if (rc == 0) req.release();
  return check(rc);
}

int TCPHandle::shutdown() {
  auto req = std::make_unique<uv_shutdown_t>();
  int rc = uv_shutdown(req.get(), stream(), &TCPHandle::onShutdown);
  if (rc == 0) req.release();
  return check(rc);
}

int TCPHandle::noDelay(bool value) { return check(uv_tcp_nodelay(raw(), value ? 1 : 0)); }

void TCPHandle::closeReset() noexcept {
  if (closing()) return;
  markClosing();
  if (uv_tcp_close_reset(raw(), &Handle::onClose) != 0) uv_close(rawHandle(), &Handle::onClose);
}

std::size_t TCPHandle::writeQueueSize() const noexcept {
  return uv_stream_get_write_queue_size(reinterpret_cast<const uv_stream_t*>(raw()));
}

sockaddr_storage TCPHandle::sock() const noexcept {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (uv_tcp_getsockname(raw(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  return addr;
}

sockaddr_storage TCPHandle::peer() const noexcept {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (uv_tcp_getpeername(raw(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  return addr;
}

void TCPHandle::onConnection(uv_stream_t* server, int status) {
  TCPHandle& self = from(server);
  self.publishOutcome<ListenEvent>(status);
}

void TCPHandle::onConnect(uv_connect_t* raw, int status) {
  auto req = adopt(raw);
  TCPHandle& self = from(req->handle);
  self.publishOutcome<ConnectEvent>(status);
}

void TCPHandle::onAlloc(uv_handle_t*, std::size_t suggested, uv_buf_t* buf) {
  // Out of memory becomes a zero-length buffer, which libuv turns into a
  // UV_ENOBUFS read error instead of aborting the process.
  char* base = new (std::nothrow) char[suggested];
  *buf = uv_buf_init(base, base == nullptr ? 0 : static_cast<unsigned int>(suggested));
}

void TCPHandle::onRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  std::unique_ptr<char[]> bytes(buf->base);
  TCPHandle& self = from(stream);
  if (nread > 0) {
    self.publish(DataEvent{std::move(bytes), static_cast<std::size_t>(nread)});
  } else if (nread == UV_EOF) {
    self.publish(EndEvent{});
  } else if (nread < 0) {
    self.publish(ErrorEvent{static_cast<int>(nread)});
  }
}

void TCPHandle::onWrite(uv_write_t* raw, int status) {
  auto req = adopt(static_cast<WriteReq*>(raw->data));
  TCPHandle& self = from(raw->handle);
  // The bytes are no longer needed; free them before handlers queue more.
  req.reset();
  self.publishOutcome<WriteEvent>(status);
}

void TCPHandle::onShutdown(uv_shutdown_t* raw, int status) {
  auto req = adopt(raw);
  TCPHandle& self = from(req->handle);
  self.publishOutcome<ShutdownEvent>(status);
}

}  // namespace uvw
