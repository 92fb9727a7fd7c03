#pragma once
// Bytes held across all connections for one purpose (query lines not yet
// answered; answers not yet taken), and who holds the most: past the budget
// the server closes the largest holders first. Each holder tells its own
// share as it changes. Pure: no sockets. Loop thread only.

#include <cstddef>
#include <set>
#include <utility>

// Moves an entry of a set ordered by share, `was` to `now`, where a share of
// 0 is no entry. A moved entry keeps its node: no allocation for a change.
template <typename Entry>
void refile(std::set<Entry>& filed, const Entry& was, const Entry& now) {
  if (was.first == 0) {
    if (now.first != 0) filed.insert(now);
    return;
  }
  auto node = filed.extract(was);
  if (now.first == 0) return;
  if (node.empty()) {
    filed.insert(now);
    return;
  }
  node.value() = now;
  filed.insert(std::move(node));
}

template <typename Holder>
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t maxBytes) : maxBytes(maxBytes) {}

  // `holder`'s share goes from `was` (what it last told, 0 at first) to
  // `now`; 0 leaves the holder out. A holder tells 0 before it is freed.
  void Change(Holder& holder, std::size_t was, std::size_t now) {
    if (was == now) return;
    refile(byShare, {was, &holder}, {now, &holder});
    total = total - was + now;
  }

  bool Over() const { return total > maxBytes; }
  std::size_t Total() const { return total; }
  // The holder of the largest share (of equal shares, one of them);
  // nullptr when no one holds anything.
  Holder* Largest() const { return byShare.empty() ? nullptr : byShare.rbegin()->second; }

 private:
  std::size_t maxBytes;
  std::size_t total = 0;
  std::set<std::pair<std::size_t, Holder*>> byShare;
};
