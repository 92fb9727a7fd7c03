// The daemon link's counters reach the statistics block each under its own
// name: a refusal is not a time-out, nor a missing connection.

#include <gtest/gtest.h>

#include "server/daemon_figures.h"

namespace {

TEST(DaemonFigures, EachCounterUnderItsOwnName) {
  DaemonCounters counters;
  counters.sent = 11;
  counters.failed = 99;  // the sum of the causes: not shown
  counters.refused = 12;
  counters.timedOut = 13;
  counters.notConnected = 14;
  counters.connected = true;
  counters.reconnections = 15;
  counters.oversizeReplies = 16;
  const DaemonFigures figures = daemon_figures(counters);
  EXPECT_EQ(figures.sent, 11u);
  EXPECT_EQ(figures.refused, 12u);
  EXPECT_EQ(figures.timedOut, 13u);
  EXPECT_EQ(figures.noConnection, 14u);
  EXPECT_TRUE(figures.connected);
  EXPECT_EQ(figures.reconnections, 15u);
  EXPECT_EQ(figures.oversizeReplies, 16u);
}

}  // namespace
