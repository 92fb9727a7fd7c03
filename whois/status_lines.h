#pragma once
// The status lines the WHOIS front end writes in place of an answer, each
// without a line end, as the answers' own status lines are.

#include <string>
#include <string_view>

#include "limits/peer_address.h"

// A refused connection: its own address at its cap, or the server at its cap.
inline std::string refusal_line(bool ownAddress, const PeerAddress& peer) {
  return ownAddress ? "; too many connections from " + peer.Text() + ", try again later"
                    : std::string("; too many connections, try again later");
}

// A query over its address's rate, not asked of the daemon.
inline std::string over_rate_line(const PeerAddress& peer) {
  return "; too many queries from " + peer.Text() + ", try again later";
}

// A query still waiting when the server's drain limit passes: rather than
// nothing, which a client could not tell from a dropped connection.
constexpr std::string_view kRestartingLine = "; the server is restarting, try again later";
