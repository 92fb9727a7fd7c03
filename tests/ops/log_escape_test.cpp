#include <gtest/gtest.h>

#include "ops/log_escape.h"

TEST(LogEscape, OnlyPrintableAsciiStaysAsItIs) {
  EXPECT_EQ(escape_for_log("abc.vorn ~!"), "abc.vorn ~!");
  EXPECT_EQ(escape_for_log("a\r\nb"), "a\\x0d\\x0ab");
  EXPECT_EQ(escape_for_log(std::string("\0\x1b[2J", 5)), "\\x00\\x1b[2J");
  EXPECT_EQ(escape_for_log("back\\slash"), "back\\x5cslash");
  EXPECT_EQ(escape_for_log("\x7f\xff"), "\\x7f\\xff");
  EXPECT_EQ(escape_for_log("h\xc3\xa9llo"), "h\\xc3\\xa9llo");
}
