// uvw::TCPHandle: a TCP socket (uv_tcp_t), listening or connected.
//
// All of Handle's rules hold (see uvw/handle.h). Writing to a peer that has
// gone raises SIGPIPE on Linux: a process using TCPHandle should ignore it.
#pragma once

#include <cstddef>
#include <memory>

#include <sys/socket.h>
#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

class TCPHandle final
    : public Handle<TCPHandle, uv_tcp_t, ListenEvent, ConnectEvent, DataEvent, EndEvent, WriteEvent, ShutdownEvent> {
 public:
  TCPHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Binds to addr (sockaddr_in or sockaddr_in6; flags: UV_TCP_IPV6ONLY). A port
  // already in use fails here with UV_EADDRINUSE, not later at listen().
  int bind(const sockaddr& addr, unsigned flags = 0);
  // Takes over fd, an open TCP socket (for instance one already bound and
  // listening, handed over by a service manager). The handle owns it from
  // then on and closes it with the handle. Fails with UV_EBUSY if the handle
  // already has a socket.
  int open(int fd);
  // Starts listening. Each pending connection publishes ListenEvent (answer
  // with accept()); a failed one publishes ErrorEvent.
  int listen(int backlog = 128);
  // Accepts one pending connection into client, a fresh TCPHandle on the same
  // loop. A failure publishes ErrorEvent on this listener, not on client.
  int accept(TCPHandle& client);
  // Connects to addr: ConnectEvent on success, else ErrorEvent (UV_ECANCELED
  // if the handle is closed first).
  int connect(const sockaddr& addr);

  // Starts reading. Each read publishes DataEvent with the bytes read into the
  // thread's read buffer (64 KiB), valid while the handlers run; the end of the stream
  // publishes EndEvent and stops reading; a read error publishes ErrorEvent.
  // An empty read publishes nothing.
  int read();
  // Stops reading (uv_read_stop).
  int stop();

  // Queues length bytes of data. The handle owns the buffer until the write
  // completes and frees it exactly once. Completion publishes WriteEvent; a
  // failure, including UV_ECANCELED when the handle is closed with the write
  // still pending, publishes ErrorEvent.
  int write(std::unique_ptr<char[]> data, unsigned int length);
  // Writes what the socket takes now, without a request or an event: the
  // number of bytes taken (0 when it takes none now, or writes are queued),
  // or a negative error. The caller queues the rest with write().
  // `endFollows`: the caller shuts the sending side down right after, if all
  // was taken; the data then leaves with the FIN (until then a short last
  // segment is held back, and write() or shutdown sends it).
  int tryWrite(const char* data, std::size_t length, bool endFollows = false);
  // Shuts down the sending side once pending writes are done: ShutdownEvent,
  // or ErrorEvent (UV_ECANCELED if closed first).
  int shutdown();
  // Shuts down the sending side now (shutdown(2)) when no write is queued:
  // no request and no event, so no turn of the loop waits for it. UV_EBUSY
  // with writes queued; otherwise 0 or the error.
  int shutdownNow();

  int noDelay(bool value);
  // Closes with a TCP reset instead of an orderly close, for tests of peers
  // that vanish. Idempotent like close(); falls back to close() if libuv
  // cannot reset this socket (e.g. it was never opened).
  void closeReset() noexcept;
  // Bytes queued by write() and not yet handed to the kernel.
  std::size_t writeQueueSize() const noexcept;
  // Bytes the kernel holds for reading that no read has taken yet; 0 when
  // it cannot tell.
  std::size_t readable() const noexcept;

  // The local and the remote address; family AF_UNSPEC if there is none.
  sockaddr_storage sock() const noexcept;
  sockaddr_storage peer() const noexcept;

 private:
  friend class Handle;
  int Init() noexcept;
  uv_stream_t* Stream() noexcept { return reinterpret_cast<uv_stream_t*>(raw()); }

  static void OnConnection(uv_stream_t* server, int status);
  static void OnConnect(uv_connect_t* req, int status);
  static void OnAlloc(uv_handle_t* handle, std::size_t suggested, uv_buf_t* buf);
  static void OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void OnWrite(uv_write_t* req, int status);
  static void OnShutdown(uv_shutdown_t* req, int status);
};

}  // namespace uvw
