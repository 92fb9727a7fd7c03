#pragma once
// Log text waiting for standard output to take it, bounded: past the bound
// whole lines are dropped and counted, and once there is room again one line
// says how many went before the next line is kept. Lines stay in the order
// they were added. Pure: the caller writes. One thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LogBuffer {
 public:
  explicit LogBuffer(std::size_t maxBytes) : maxBytes(maxBytes) {}

  // Adds `text` and a LF; false when the line was dropped.
  bool Add(std::string_view text);

  // What is waiting, oldest first, and that its first `bytes` were written.
  std::string_view Pending() const { return std::string_view(text).substr(head); }
  void Written(std::size_t bytes);
  bool Empty() const { return head == text.size(); }

  // Lines dropped since the last notice.
  std::uint64_t Dropped() const { return dropped; }
  // The same, and counts from 0 again (the caller says how many went).
  std::uint64_t TakeDropped() {
    const std::uint64_t count = dropped;
    dropped = 0;
    return count;
  }

  // The notice for `count` dropped lines.
  static std::string DroppedLine(std::uint64_t count);

 private:
  bool Fits(std::size_t bytes) const { return Pending().size() + bytes <= maxBytes; }
  void Append(std::string_view line);

  std::size_t maxBytes;
  std::string text;
  std::size_t head = 0;  // bytes of `text` already written
  std::uint64_t dropped = 0;
};
