#pragma once
// Connections that must get somewhere within one fixed delay (deliver their
// query line, make progress writing their answer, finish after it). All
// deadlines of a list have the same length, so they expire in the order they
// were added: one list and one timer serve any number of connections, and
// the front is the connection that has waited longest. Loop thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "uvw/uvw.h"

class ClientConnection;

class DeadlineList {
  struct Item {
    std::uint64_t due;  // loop time, ms
    ClientConnection* connection;
  };

 public:
  using Entry = std::list<Item>::iterator;
  using Expire = std::function<void(ClientConnection&)>;

  // `onExpire` is called for a connection whose deadline passed; its entry
  // is gone from the list by then.
  DeadlineList(uvw::Loop& loop, std::chrono::milliseconds delay, Expire onExpire);
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;
  // Closes the timer (its close completes when the loop next runs).
  ~DeadlineList();

  // The connection must be removed (or expire) before it is freed.
  Entry Add(ClientConnection& connection);
  void Remove(Entry entry);
  std::size_t Size() const { return items.size(); }
  // The connection added longest ago; nullptr when the list is empty.
  ClientConnection* Oldest() const { return items.empty() ? nullptr : items.front().connection; }
  // The connection added longest ago for which `pick` holds, looking at no
  // more than the `most` oldest; nullptr when none of them does.
  template <typename Pick>
  ClientConnection* OldestWhere(std::size_t most, Pick pick) const {
    for (const Item& item : items) {
      if (most-- == 0) break;
      if (pick(*item.connection)) return item.connection;
    }
    return nullptr;
  }
  // Closes the timer now, so that the loop can end.
  void Close() { timer->close(); }

 private:
  void Arm();
  void OnTimer();

  uvw::Loop& loop;
  std::chrono::milliseconds delay;
  Expire onExpire;
  std::list<Item> items;
  std::shared_ptr<uvw::TimerHandle> timer;
};
