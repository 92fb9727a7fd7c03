#include "ops/log_buffer.h"

std::string LogBuffer::DroppedLine(std::uint64_t count) {
  return "log: " + std::to_string(count) + " lines dropped, standard output too slow";
}

bool LogBuffer::Add(std::string_view line) {
  if (dropped > 0) {
    const std::string notice = DroppedLine(dropped);
    if (!Fits(notice.size() + 1 + line.size() + 1)) {
      ++dropped;
      return false;
    }
    Append(notice);
    dropped = 0;
  } else if (!Fits(line.size() + 1)) {
    ++dropped;
    return false;
  }
  Append(line);
  return true;
}

void LogBuffer::Append(std::string_view line) {
  // Written text is dropped from the front once it is most of the buffer,
  // so the copy costs no more than the bytes it keeps.
  if (head > 0 && head >= text.size() / 2) {
    text.erase(0, head);
    head = 0;
  }
  text.append(line);
  text.push_back('\n');
}

void LogBuffer::Written(std::size_t bytes) {
  head += bytes;
  if (head >= text.size()) {
    // All out: give the memory back, a flood's worth of it included.
    std::string().swap(text);
    head = 0;
  }
}
