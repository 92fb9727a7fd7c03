// Standard output that a reader takes too slowly: the lines that did not fit
// are counted, and at the end of the process one last line says how many,
// even when no line came after them to carry the notice.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ops/log_output.h"
#include "uvw/uvw.h"

namespace {

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

TEST(LogOutput, LinesDroppedAtTheEndAreStillCountedInTheLastLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  auto loop = uvw::Loop::create();
  std::string text;
  {
    LogOutput output(*loop, fds[1], 1000);
    // Nobody reads: the pipe fills, then the buffer, then lines are dropped.
    for (int i = 0; i < 200; ++i) output.Line(std::string(99, 'a' + i % 26));
    std::thread reader([&] { text = read_all(fds[0]); });
    output.Close();
    loop->run();
    output.Flush();
    close(fds[1]);
    reader.join();
  }
  close(fds[0]);
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  const std::string last = text.substr(text.rfind('\n') + 1);
  EXPECT_TRUE(last.starts_with("log: ") && last.ends_with(" lines dropped, standard output too slow")) << last;
  // Every line kept is whole.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (!line.starts_with("log: ")) {
      EXPECT_EQ(line.size(), 99u) << at;
    }
  }
}

}  // namespace
