// Handler registration and publishing shared by every uvw resource.
//
// Each resource T that publishes events E... holds one HandlerList per event
// type: a single pointer when empty, one small node per registered handler.
// That keeps an idle connection cheap (no map keyed by type, no vector
// capacity per event type).
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "uvw/event.h"

namespace uvw {

namespace detail {

// The handlers of one event type, called in registration order. Handlers
// added while the list is being called take effect from the next event, so a
// handler may register more handlers safely.
template <typename E, typename T>
class HandlerList {
 public:
  using Fn = std::function<void(E&, T&)>;

  HandlerList() = default;
  HandlerList(const HandlerList&) = delete;
  HandlerList& operator=(const HandlerList&) = delete;
  ~HandlerList() { Clear(); }

  void Add(Fn fn) {
    Node* node = new Node{std::move(fn), nullptr};
    Node** link = &head;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
  }

  // Must not run while Call() is in progress on the same list.
  void Clear() noexcept {
    while (head != nullptr) {
      Node* next = head->next;
      delete head;
      head = next;
    }
  }

  void Call(E& event, T& source) {
    if (head == nullptr) return;
    // Nodes are only appended while calling, so stopping at the current tail
    // keeps late registrations out of this event without copying the list.
    Node* last = head;
    while (last->next != nullptr) last = last->next;
    for (Node* n = head;; n = n->next) {
      n->fn(event, source);
      if (n == last) break;
    }
  }

 private:
  struct Node {
    Fn fn;
    Node* next;
  };
  Node* head = nullptr;
};

}  // namespace detail

// Base of a resource T that publishes the events E... (CRTP, no virtuals).
template <typename T, typename... E>
class Emitter {
 public:
  // Registers a lasting handler for event Ev. Several may be registered; each
  // publish calls them all, in registration order. Loop thread only.
  template <typename Ev>
  void on(std::function<void(Ev&, T&)> fn) {
    static_assert((std::is_same_v<Ev, E> || ...), "this resource never publishes that event");
    std::get<detail::HandlerList<Ev, T>>(handlerLists).Add(std::move(fn));
  }

 protected:
  Emitter() = default;
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  ~Emitter() = default;

  template <typename Ev>
  void Publish(Ev&& event) {
    using Plain = std::remove_cvref_t<Ev>;
    Plain& ref = event;
    std::get<detail::HandlerList<Plain, T>>(handlerLists).Call(ref, static_cast<T&>(*this));
  }

  // Drops every handler (and whatever they captured). Never call while publishing.
  void ClearHandlers() noexcept { (std::get<detail::HandlerList<E, T>>(handlerLists).Clear(), ...); }

  // The result of a synchronous libuv call: a failure is published as an
  // ErrorEvent before the code is handed back to the caller.
  int Check(int code) {
    if (code < 0) Publish(ErrorEvent{code});
    return code;
  }

 private:
  std::tuple<detail::HandlerList<E, T>...> handlerLists;
};

}  // namespace uvw
