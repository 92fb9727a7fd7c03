#include "uvw/tcp.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>

#include "uvw/addr.h"

namespace uvw {

namespace {

// A write in flight: libuv needs the request and the bytes until completion.
struct WriteReq {
  uv_write_t req;
  std::unique_ptr<char[]> bytes;
};

// One read buffer per thread, lent to each read in turn: a loop runs on one
// thread, and libuv reads one stream at a time (allocate, read, callback). A
// fresh 64 KiB buffer per read made glibc merge its free lists at each free
// (a chunk that large triggers it), twice per query.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
struct ReadBuffer {
  std::unique_ptr<char[]> bytes;
  bool lent = false;
};
thread_local ReadBuffer readBuffer;

// The requests' owners, recovered in their callbacks.
template <typename Req>
std::unique_ptr<Req> adopt(Req* req) noexcept {
  return std::unique_ptr<Req>(req);
}

}  // namespace

int TCPHandle::Init() noexcept { return uv_tcp_init(RawLoop(), raw()); }

int TCPHandle::bind(const sockaddr& addr, unsigned flags) {
  int rc = uv_tcp_bind(raw(), &addr, flags);
  if (rc != 0) return Check(rc);
  // libuv keeps EADDRINUSE from bind(2) to report at listen or connect. The
  // socket is then left unbound, which shows as port 0; report it now, where
  // the caller chose the address.
  if (port_of(sock()) == 0) return Check(UV_EADDRINUSE);
  return 0;
}

int TCPHandle::open(int fd) { return Check(uv_tcp_open(raw(), static_cast<uv_os_sock_t>(fd))); }

int TCPHandle::listen(int backlog) { return Check(uv_listen(Stream(), backlog, &TCPHandle::OnConnection)); }

int TCPHandle::accept(TCPHandle& client) { return Check(uv_accept(Stream(), client.Stream())); }

int TCPHandle::connect(const sockaddr& addr) {
  auto req = std::make_unique<uv_connect_t>();
  int rc = uv_tcp_connect(req.get(), raw(), &addr, &TCPHandle::OnConnect);
  if (rc == 0) req.release();
  return Check(rc);
}

int TCPHandle::read() { return Check(uv_read_start(Stream(), &TCPHandle::OnAlloc, &TCPHandle::OnRead)); }

int TCPHandle::stop() { return Check(uv_read_stop(Stream())); }

int TCPHandle::write(std::unique_ptr<char[]> data, unsigned int length) {
  auto req = std::make_unique<WriteReq>();
  req->bytes = std::move(data);
  req->req.data = req.get();
  uv_buf_t buf = uv_buf_init(req->bytes.get(), length);
  int rc = uv_write(&req->req, Stream(), &buf, 1, &TCPHandle::OnWrite);
  if (rc == 0) req.release();
  return Check(rc);
}

int TCPHandle::tryWrite(const char* data, std::size_t length, bool endFollows) {
  if (!endFollows) {
    uv_buf_t buf = uv_buf_init(const_cast<char*>(data), static_cast<unsigned int>(length));
    const int rc = uv_try_write(Stream(), &buf, 1);
    return rc == UV_EAGAIN ? 0 : rc;
  }
  if (Stream()->connect_req != nullptr || writeQueueSize() != 0) return 0;
  uv_os_fd_t fd = -1;
  if (const int rc = uv_fileno(RawHandle(), &fd); rc != 0) return rc;
  // MSG_MORE holds a short last segment until the FIN, which the kernel
  // then adds to it: one segment, and one wake-up of the peer, not two.
  ssize_t sent;
  do {
    sent = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return static_cast<int>(sent);
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : uv_translate_sys_error(errno);
}

int TCPHandle::shutdown() {
  auto req = std::make_unique<uv_shutdown_t>();
  int rc = uv_shutdown(req.get(), Stream(), &TCPHandle::OnShutdown);
  if (rc == 0) req.release();
  return Check(rc);
}

int TCPHandle::shutdownNow() {
  if (writeQueueSize() != 0) return UV_EBUSY;
  uv_os_fd_t fd = -1;
  if (const int rc = uv_fileno(RawHandle(), &fd); rc != 0) return rc;
  if (::shutdown(fd, SHUT_WR) != 0) return uv_translate_sys_error(errno);
  return 0;
}

int TCPHandle::noDelay(bool value) { return Check(uv_tcp_nodelay(raw(), value ? 1 : 0)); }

void TCPHandle::closeReset() noexcept {
  if (closing()) return;
  MarkClosing();
  if (uv_tcp_close_reset(raw(), &Handle::OnClose) != 0) uv_close(RawHandle(), &Handle::OnClose);
}

std::size_t TCPHandle::writeQueueSize() const noexcept {
  return uv_stream_get_write_queue_size(reinterpret_cast<const uv_stream_t*>(raw()));
}

std::size_t TCPHandle::readable() const noexcept {
  uv_os_fd_t fd = -1;
  if (uv_fileno(reinterpret_cast<const uv_handle_t*>(raw()), &fd) != 0) return 0;
  int bytes = 0;
  if (ioctl(fd, FIONREAD, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<std::size_t>(bytes);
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

void TCPHandle::OnConnection(uv_stream_t* server, int status) {
  TCPHandle& self = From(server);
  self.PublishOutcome<ListenEvent>(status);
}

void TCPHandle::OnConnect(uv_connect_t* raw, int status) {
  auto req = adopt(raw);
  TCPHandle& self = From(req->handle);
  self.PublishOutcome<ConnectEvent>(status);
}

void TCPHandle::OnAlloc(uv_handle_t*, std::size_t suggested, uv_buf_t* buf) {
  if (!readBuffer.lent) {
    if (!readBuffer.bytes) readBuffer.bytes.reset(new (std::nothrow) char[kReadBufferBytes]);
    if (readBuffer.bytes) {
      readBuffer.lent = true;
      *buf = uv_buf_init(readBuffer.bytes.get(), static_cast<unsigned int>(kReadBufferBytes));
      return;
    }
  }
  // Out of memory becomes a zero-length buffer, which libuv turns into a
  // UV_ENOBUFS read error instead of aborting the process.
  char* base = new (std::nothrow) char[suggested];
  *buf = uv_buf_init(base, base == nullptr ? 0 : static_cast<unsigned int>(suggested));
}

void TCPHandle::OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  const bool lent = buf->base != nullptr && buf->base == readBuffer.bytes.get();
  std::unique_ptr<char[]> owned(lent ? nullptr : buf->base);
  // Handed back once the handlers have run, whatever they do.
  struct GiveBack {
    bool lent;
    ~GiveBack() {
      if (lent) readBuffer.lent = false;
    }
  } giveBack{lent};
  TCPHandle& self = From(stream);
  if (nread > 0) {
    self.Publish(DataEvent{buf->base, static_cast<std::size_t>(nread)});
  } else if (nread == UV_EOF) {
    self.Publish(EndEvent{});
  } else if (nread < 0) {
    self.Publish(ErrorEvent{static_cast<int>(nread)});
  }
}

void TCPHandle::OnWrite(uv_write_t* raw, int status) {
  auto req = adopt(static_cast<WriteReq*>(raw->data));
  TCPHandle& self = From(raw->handle);
  // The bytes are no longer needed; free them before handlers queue more.
  req.reset();
  self.PublishOutcome<WriteEvent>(status);
}

void TCPHandle::OnShutdown(uv_shutdown_t* raw, int status) {
  auto req = adopt(raw);
  TCPHandle& self = From(req->handle);
  self.PublishOutcome<ShutdownEvent>(status);
}

}  // namespace uvw
