#include "ops/resident_memory.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

std::optional<std::uint64_t> resident_bytes_from_statm(std::string_view statm, std::uint64_t pageSize) {
  // "size resident shared text lib data dt": skip the first field.
  const std::size_t gap = statm.find(' ');
  if (gap == std::string_view::npos) return std::nullopt;
  const char* begin = statm.data() + gap + 1;
  const char* end = statm.data() + statm.size();
  std::uint64_t pages = 0;
  const auto [stop, error] = std::from_chars(begin, end, pages);
  if (error != std::errc() || stop == begin || (stop != end && *stop != ' ' && *stop != '\n')) return std::nullopt;
  return pages * pageSize;
}

std::optional<std::uint64_t> resident_bytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return std::nullopt;
  char text[128];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return std::nullopt;
  return resident_bytes_from_statm(std::string_view(text, length), static_cast<std::uint64_t>(pageSize));
}
