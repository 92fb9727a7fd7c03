#pragma once
// A daemon request's place in its query, in the order the daemon's turns
// take them (limits/daemon_queue.h): a query already under way goes first,
// since finishing it frees its memory. Pure.

#include <cstdint>

enum class RequestKind : std::uint8_t { resolve, other_form_owners, owners };
