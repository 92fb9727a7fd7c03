#pragma once
// Gathers the bytes of one connection up to its query line (one query per
// connection). Fed whatever each read brought; tells whether the line is
// complete. Pure: no sockets.

#include <cstddef>
#include <string>

class QueryFramer {
 public:
  // A line must end within this many bytes, LF included; longer lines are
  // refused so that a client cannot make the server hold more.
  static constexpr std::size_t max_line = 65536;

  enum class Status {
    need_more,  // no LF yet
    query,      // a line with a name: take_name() gives it
    empty,      // the line held no name (LF or CR LF alone)
    too_long,   // max_line bytes without a LF
  };

  // Feeds the bytes of one read. Once a status other than need_more has been
  // returned the line is settled: later bytes are not the framer's business.
  Status feed(const char* data, std::size_t length);

  // The bytes before the LF, less one CR right before it.
  std::string take_name() { return std::move(line_); }

 private:
  std::string line_;
};
