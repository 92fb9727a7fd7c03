#pragma once
// Bytes held across all connections for one purpose (query lines not yet
// ended; answers not yet taken), and who holds the most: past the budget the
// server closes the largest holders first. Holders are opaque keys; each tells its own share as it changes.
// Pure: no sockets. Loop thread only.

#include <cstddef>
#include <set>
#include <utility>

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t maxBytes) : maxBytes(maxBytes) {}

  // `holder`'s share goes from `was` (what it last told, 0 at first) to
  // `now`; 0 leaves the holder out.
  void Change(const void* holder, std::size_t was, std::size_t now);

  bool Over() const { return total > maxBytes; }
  std::size_t Total() const { return total; }
  // The holder of the largest share; nullptr when no one holds anything.
  const void* Largest() const { return byShare.empty() ? nullptr : byShare.rbegin()->second; }

 private:
  std::size_t maxBytes;
  std::size_t total = 0;
  std::set<std::pair<std::size_t, const void*>> byShare;
};
