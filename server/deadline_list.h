#pragma once
// Connections that must get somewhere within one fixed delay (deliver their
// query line, or finish after their answer). All deadlines of a list have the
// same length, so they expire in the order they were added: a list and one
// timer serve any number of connections. Loop thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "uvw/uvw.h"

class DeadlineList {
  struct Item {
    std::uint64_t due;  // loop time, ms
    uvw::TCPHandle* connection;
  };

 public:
  using Entry = std::list<Item>::iterator;
  using Expire = std::function<void(uvw::TCPHandle&)>;

  // `on_expire` is called for a connection whose deadline passed; its entry
  // is gone from the list by then.
  DeadlineList(uvw::Loop& loop, std::chrono::milliseconds delay, Expire on_expire);
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;
  ~DeadlineList();

  // The connection must be removed (or expire) before it is freed.
  Entry add(uvw::TCPHandle& connection);
  void remove(Entry entry);
  std::size_t size() const { return items_.size(); }

 private:
  void arm();
  void expire();

  uvw::Loop& loop_;
  std::chrono::milliseconds delay_;
  Expire on_expire_;
  std::list<Item> items_;
  std::shared_ptr<uvw::TimerHandle> timer_;
};
