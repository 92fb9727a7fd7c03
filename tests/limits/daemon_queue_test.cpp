#include <gtest/gtest.h>
#include "limits/daemon_queue.h"
#include "server/peer_address.h"
TEST(DaemonQueue, Placeholder) { DaemonQueue<PeerAddress,int> q({}); }
