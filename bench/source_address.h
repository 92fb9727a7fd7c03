#pragma once
// Loopback source addresses for the bench's clients. A server that caps
// connections per source address must see many clients as many hosts, as a
// real population would be spread; the one legitimate client of an attack
// run has an address of its own, outside the spread.

#include <optional>
#include <string>

#include <sys/socket.h>

// Clients per source address when the command line names no spread: a
// quarter of the server's default cap of 64 per address, which leaves room
// for connections the server still holds after their client saw the answer.
inline constexpr unsigned kClientsPerSource = 16;
// Addresses a query load goes round: at 40,000 queries a second, 10 a second
// from each, far under the server's query rate per address.
inline constexpr unsigned kLoadSources = 4000;

// Addresses in one 127.1.x.0/24 block of the spread (y runs from 1 to 250).
inline constexpr unsigned kSourcesPerBlock = 250;

// The index-th address of the spread, port 0: 127.1.(index / 250).(index % 250 + 1).
// Distinct for every index below 250 * 256.
sockaddr_storage spread_source(unsigned index);
// The text of spread_source(index), e.g. "127.1.0.1".
std::string spread_source_text(unsigned index);
// 127.0.0.2, port 0: the legitimate client's address.
sockaddr_storage legit_source();
// A dotted IPv4 address of 127.0.0.0/8 as a source, port 0; none for any other text.
std::optional<sockaddr_storage> loopback_source(const std::string& text);

// Addresses to spread `clients` clients over when none is asked for.
unsigned default_sources(unsigned clients);
