#pragma once
// Names a client connection across the daemon link: a lookup carries it and
// its front end looks the connection up when the result is ready. Never
// reused within a server.

#include <cstdint>

using ConnectionId = std::uint64_t;
