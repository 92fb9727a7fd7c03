#pragma once
// Socket set-up a bench client needs before it connects. Loop thread only,
// on a TCPHandle that has not connected yet.

#include <sys/socket.h>

#include "uvw/tcp.h"

// Opens tcp's socket bound to `source` (an IPv4 address, port 0). The port
// is chosen at connect time (IP_BIND_ADDRESS_NO_PORT), so that thousands of
// clients can share a few addresses without running out of ports. The handle
// owns the socket from then on. Returns 0 or a negative errno.
int bind_source(uvw::TCPHandle& tcp, const sockaddr_storage& source);

// Makes tcp (opened by bind_source, not yet connected) a client that can take
// only a trickle: a small receive buffer and a small segment size, so that
// the server's kernel and ours buffer only tens of KiB of an answer and the
// rest stays queued in the server. Returns 0 or a negative errno.
int shrink_receive_window(uvw::TCPHandle& tcp);
