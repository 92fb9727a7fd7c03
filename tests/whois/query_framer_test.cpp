#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "whois/query_framer.h"

using Status = QueryFramer::Status;

namespace {

struct Outcome {
  Status status;
  std::string name;
  std::size_t reads;  // how many reads were fed before the status settled
};

Outcome feed_all(const std::vector<std::string>& reads) {
  QueryFramer framer;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const Status s = framer.Feed(reads[i].data(), reads[i].size());
    if (s != Status::need_more) return {s, s == Status::query ? framer.TakeName() : "", i + 1};
  }
  return {Status::need_more, "", reads.size()};
}

}  // namespace

TEST(QueryFramer, Lines) {
  const struct {
    const char* what;
    std::vector<std::string> reads;
    Status status;
    std::string name;
  } cases[] = {
      {"name CR LF", {"abc.vorn\r\n"}, Status::query, "abc.vorn"},
      {"bare LF keeps the last letter", {"abc.vorn\n"}, Status::query, "abc.vorn"},
      {"one letter", {"a\r\n"}, Status::query, "a"},
      {"split over reads", {"ab", "c.v", "orn\r", "\n"}, Status::query, "abc.vorn"},
      {"CR alone before the split LF", {"abc\r", "\n"}, Status::query, "abc"},
      {"only one CR is dropped", {"a\r\r\n"}, Status::query, "a\r"},
      {"case and blanks stay", {" ABC.vorn\r\n"}, Status::query, " ABC.vorn"},
      {"NUL and CR inside stay", {std::string("a\0b\rc\r\n", 7)}, Status::query, std::string("a\0b\rc", 5)},
      {"bytes after the line are not part of it", {"a\r\nb\r\n"}, Status::query, "a"},
      {"CR LF alone", {"\r\n"}, Status::empty, ""},
      {"LF alone", {"\n"}, Status::empty, ""},
      {"no LF yet", {"abc", "def\r"}, Status::need_more, ""},
  };
  for (const auto& c : cases) {
    const Outcome out = feed_all(c.reads);
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(out.name, c.name) << c.what;
  }
}

TEST(QueryFramer, LineLengthLimit) {
  const std::size_t max = Limits{}.maxLine;
  // The longest line accepted ends with its LF as byte max of the stream.
  EXPECT_EQ(feed_all({std::string(max - 1, 'x') + "\n"}).status, Status::query);
  EXPECT_EQ(feed_all({std::string(max - 1, 'x'), "\n"}).name.size(), max - 1);
  EXPECT_EQ(feed_all({std::string(max, 'x') + "\n"}).status, Status::too_long);
  // Refused as soon as max bytes without a LF have come, whatever follows.
  const Outcome out = feed_all({std::string(max / 2, 'x'), std::string(max / 2, 'x'), "\n"});
  EXPECT_EQ(out.status, Status::too_long);
  EXPECT_EQ(out.reads, 2u);
  EXPECT_EQ(feed_all({std::string(max - 1, 'x')}).status, Status::need_more);
}
