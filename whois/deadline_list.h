#pragma once
// Items that must get somewhere within one fixed delay (a connection that
// must deliver its query line, make progress writing its answer, finish
// after it). All deadlines of a list have the same length, so they expire in
// the order they were added: one list and one timer serve any number of
// items, and the front is the one that has waited longest. Loop thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "uvw/uvw.h"

template <typename T>
class DeadlineList {
  struct Item {
    std::uint64_t due;  // loop time, ms
    T* item;
  };

 public:
  using Entry = typename std::list<Item>::iterator;
  using Expire = std::function<void(T&)>;

  // `onExpire` is called for an item whose deadline passed; its entry is
  // gone from the list by then, and it may add itself again.
  DeadlineList(uvw::Loop& loop, std::chrono::milliseconds delay, Expire onExpire)
      : loop(loop), delay(delay), onExpire(std::move(onExpire)), timer(loop.resource<uvw::TimerHandle>()) {
    timer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { OnTimer(); });
    // Deadlines alone never keep the loop running.
    timer->unref();
  }
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;
  // Closes the timer (its close completes when the loop next runs).
  ~DeadlineList() { timer->close(); }

  // The item must be removed (or expire) before it is freed.
  Entry Add(T& item) {
    // The loop's cached time lags by whatever ran since it last woke (a
    // large answer composed on this thread): a deadline counts from now.
    loop.update();
    const bool wasEmpty = items.empty();
    const Item added{loop.now() + delay.count(), &item};
    Entry entry;
    if (spare.empty()) {
      entry = items.insert(items.end(), added);
    } else {
      entry = spare.begin();
      *entry = added;
      items.splice(items.end(), spare, entry);
    }
    if (wasEmpty) Arm();
    return entry;
  }
  // An empty list leaves the timer to fire once for nothing: cheaper than
  // stopping and restarting it for every connection.
  void Remove(Entry entry) {
    if (spare.size() < kSpareEntries)
      spare.splice(spare.begin(), items, entry);
    else
      items.erase(entry);
  }
  std::size_t Size() const { return items.size(); }
  // The item added longest ago; nullptr when the list is empty.
  T* Oldest() const { return items.empty() ? nullptr : items.front().item; }
  // The item added longest ago for which `pick` holds, looking at no more
  // than the `most` oldest; nullptr when none of them does.
  template <typename Pick>
  T* OldestWhere(std::size_t most, Pick pick) const {
    for (const Item& item : items) {
      if (most-- == 0) break;
      if (pick(*item.item)) return item.item;
    }
    return nullptr;
  }
  // Closes the timer now, so that the loop can end; nothing expires after.
  void Close() { timer->close(); }

 private:
  void Arm() {
    if (timer->closing()) return;
    const std::uint64_t now = loop.now();
    const std::uint64_t due = items.front().due;
    timer->start(std::chrono::milliseconds(due > now ? due - now : 0), std::chrono::milliseconds(0));
  }

  void OnTimer() {
    const std::uint64_t now = loop.now();
    while (!items.empty() && items.front().due <= now) {
      T& item = *items.front().item;
      Remove(items.begin());
      onExpire(item);
    }
    if (!items.empty()) Arm();
  }

  uvw::Loop& loop;
  std::chrono::milliseconds delay;
  Expire onExpire;
  // Entries removed are kept for the next ones, up to this many: a busy
  // server adds and removes a few per query, each otherwise an allocation.
  static constexpr std::size_t kSpareEntries = 64;
  std::list<Item> items;
  std::list<Item> spare;
  std::shared_ptr<uvw::TimerHandle> timer;
};
