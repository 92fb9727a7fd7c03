#pragma once
// Gathers the bytes of one connection up to its query line (one query per
// connection). Fed whatever each read brought; tells whether the line is
// complete. Pure: no sockets, no threads.

#include <cstddef>
#include <string>

#include "limits/limits.h"

class QueryFramer {
 public:
  enum class Status {
    need_more,  // no LF yet
    query,      // a line with a name: TakeName() gives it
    empty,      // the line held no name (LF or CR LF alone)
    too_long,   // maxLine bytes without a LF
  };

  // A line must end within `maxLine` bytes of the stream, LF included.
  explicit QueryFramer(std::size_t maxLine = Limits{}.maxLine) : maxLine(maxLine) {}

  // Feeds the bytes of one read. Once a status other than need_more has been
  // returned the line is settled and its buffer given back (after TakeName
  // for a query): later bytes are not the framer's business.
  Status Feed(const char* data, std::size_t length);

  // The bytes before the LF, less one CR right before it.
  std::string TakeName() { return std::move(line); }

  // Heap bytes held for the unfinished line (its buffer's capacity).
  std::size_t Held() const { return line.capacity() > kInlineBytes ? line.capacity() : 0; }

  // Gives the line's buffer back now (the connection is closing).
  void Release() { std::string().swap(line); }

 private:
  // What std::string keeps without the heap (15 bytes in libstdc++, more
  // in other libraries): such lines cost nothing extra.
  static inline const std::size_t kInlineBytes = std::string().capacity();

  std::size_t maxLine;
  std::string line;
};
