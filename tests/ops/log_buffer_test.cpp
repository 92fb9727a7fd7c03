// The bounded log text, and the lookup line's form of a name.

#include <gtest/gtest.h>

#include <string>

#include "ops/log_buffer.h"
#include "ops/log_escape.h"

namespace {

TEST(LogBuffer, InOrderWithinTheBoundThenDroppedAndSaidOnce) {
  LogBuffer buffer(100);
  EXPECT_TRUE(buffer.Add("lookup name : a"));
  EXPECT_TRUE(buffer.Add("lookup name : b"));
  EXPECT_EQ(buffer.Pending(), "lookup name : a\nlookup name : b\n");
  buffer.Written(5);
  EXPECT_EQ(buffer.Pending(), "p name : a\nlookup name : b\n");
  // Fill it: lines that do not fit whole are dropped, never cut.
  while (buffer.Add(std::string(20, 'x'))) {
  }
  EXPECT_FALSE(buffer.Add("y"));
  EXPECT_LE(buffer.Pending().size(), 100u);
  EXPECT_EQ(buffer.Dropped(), 2u);
  // Once the reader takes it all, the next line follows one that says how
  // many went.
  buffer.Written(buffer.Pending().size());
  EXPECT_TRUE(buffer.Empty());
  EXPECT_TRUE(buffer.Add("next"));
  EXPECT_EQ(buffer.Pending(), LogBuffer::DroppedLine(2) + "\nnext\n");
  EXPECT_EQ(LogBuffer::DroppedLine(2), "log: 2 lines dropped, standard output too slow");
  EXPECT_EQ(buffer.Dropped(), 0u);
}

TEST(LogBuffer, NoticeWaitsForRoomForItAndTheLine) {
  LogBuffer buffer(60);
  EXPECT_TRUE(buffer.Add(std::string(50, 'a')));
  EXPECT_FALSE(buffer.Add(std::string(20, 'b')));
  buffer.Written(30);  // 21 left: room for a short line, not the notice too
  EXPECT_FALSE(buffer.Add("c"));
  EXPECT_EQ(buffer.Dropped(), 2u);
  buffer.Written(21);
  EXPECT_TRUE(buffer.Add("d"));
  EXPECT_EQ(buffer.Pending(), LogBuffer::DroppedLine(2) + "\nd\n");
}

TEST(NameForLog, ShortNamesAsEscapedLongOnesCutWithTheirLength) {
  EXPECT_EQ(name_for_log("abc.vorn"), "abc.vorn");
  EXPECT_EQ(name_for_log("a\nb\\"), "a\\x0ab\\x5c");
  const std::string edge(kMaxLoggedNameBytes, 'a');
  EXPECT_EQ(name_for_log(edge), edge);
  EXPECT_EQ(name_for_log(edge + "b"), edge + "... (257 bytes)");
  // The cut comes before escaping: 256 name bytes, each shown as \xNN.
  const std::string raw(65535, '\x01');
  std::string shown;
  for (std::size_t i = 0; i < kMaxLoggedNameBytes; ++i) shown += "\\x01";
  EXPECT_EQ(name_for_log(raw), shown + "... (65535 bytes)");
}

}  // namespace
