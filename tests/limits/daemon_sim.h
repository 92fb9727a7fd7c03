#pragma once
// A scripted run of the daemon queue against a model of the daemon, for the
// tests and the limit's trace: clients asking one query after another, each
// query a chain of requests (an owners request, then its resolves), a daemon
// whose reply times follow a rule, and the queue pumped at every event, as
// the server pumps it once per loop turn. No clock, no sockets: time jumps
// from one event to the next.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <vector>

#include "limits/daemon_queue.h"

namespace sim {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// When the daemon's reply to a request sent at `sentAt` comes.
using Daemon = std::function<Clock::time_point(Clock::time_point sentAt)>;

// Many requests at once, each `delay` long (the stand-in's -d).
inline Daemon parallel(Duration delay) {
  return [delay](Clock::time_point sentAt) { return sentAt + delay; };
}
// One thread: each request `service` long, after those sent before it.
inline Daemon serial(Duration service) {
  auto busyUntil = std::make_shared<Clock::time_point>();
  return [service, busyUntil](Clock::time_point sentAt) {
    *busyUntil = std::max(*busyUntil, sentAt) + service;
    return *busyUntil;
  };
}
// Many requests at once, each taking anything from 0 to `most` at random
// (the stand-in's -j): widely spread reply times with no queue behind them.
inline Daemon spread(Duration most, unsigned seed) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [most, random](Clock::time_point sentAt) {
    std::uniform_int_distribution<Duration::rep> pick(0, most.count());
    return sentAt + Duration(pick(*random));
  };
}
// `daemon`, except that nothing is answered from `from` to `to`: replies due
// then come at `to`.
inline Daemon stalling(Daemon daemon, Clock::time_point from, Clock::time_point to) {
  return [daemon, from, to](Clock::time_point sentAt) {
    const Clock::time_point at = daemon(sentAt);
    return at >= from && at < to ? to : at;
  };
}

struct Group {
  int queries = 0;  // each client's queries; 0: no end
  int clients = 1;
  int firstSource = 0;  // client i asks from source firstSource + i / perSource
  int perSource = 1;
  int requestsPerQuery = 1;    // an owners request, then resolves
  Duration think{};            // between an answer and the client's next query
  Duration startAfter{};       // when its clients ask their first query
  std::size_t replyBytes = 0;  // the size of each reply the daemon gives it
  // Figures of the run.
  std::vector<Duration> queryTimes{};
  std::size_t busy = 0;  // queries ended by a busy request
};

class Run {
 public:
  using Queue = DaemonQueue<int>;

  Run(Daemon daemon, DaemonQueueOptions options) : daemon(std::move(daemon)), queue(options) {}

  // Adds a group of clients; the index names it in Groups().
  std::size_t Add(Group group) {
    groups.push_back(std::move(group));
    return groups.size() - 1;
  }
  const Group& Groups(std::size_t index) const { return groups[index]; }
  Queue& TheQueue() { return queue; }
  Clock::time_point Now() const { return now; }
  std::uint64_t Replies() const { return replies; }

  // Runs until `end`, calling `sample` every `every` (if given).
  void Until(Clock::time_point end, Duration every = {},
             const std::function<void(Clock::time_point, const Queue&)>& sample = {}) {
    if (clients.empty()) Start();
    Clock::time_point nextSample = now;
    while (now < end) {
      Clock::time_point next = end;
      if (!events.empty()) next = std::min(next, events.top().at);
      if (auto expiry = queue.NextExpiry()) next = std::min(next, *expiry + microseconds(1));
      if (sample) next = std::min(next, nextSample);
      now = std::max(now, next);
      if (sample && now >= nextSample) {
        sample(now, queue);
        nextSample += every;
      }
      while (!events.empty() && events.top().at <= now) {
        const Event event = events.top();
        events.pop();
        Handle(event);
      }
      Pump();
    }
  }

  // The daemon's session came back: its limit starts again.
  void SessionUp() { queue.SessionUp(now); }

 private:
  struct Client {
    std::size_t group;
    int source;
    int left = 0;  // requests of its query still to ask
    Clock::time_point queryAt;
    int asked = 0;  // queries begun
  };
  struct Event {
    Clock::time_point at;
    enum { reply, ask } what;
    int client;
    Queue::Id id;
    bool operator>(const Event& other) const { return at > other.at; }
  };

  void Start() {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (int i = 0; i < groups[g].clients; ++i) {
        clients.push_back({g, groups[g].firstSource + i / groups[g].perSource, 0, now, 0});
        const int c = static_cast<int>(clients.size() - 1);
        if (groups[g].startAfter == Duration{}) {
          BeginQuery(c);
        } else {
          events.push({now + groups[g].startAfter, Event::ask, c, 0});
        }
      }
    }
    Pump();
  }

  void BeginQuery(int c) {
    Client& client = clients[static_cast<std::size_t>(c)];
    const int most = groups[client.group].queries;
    if (most != 0 && client.asked == most) return;
    ++client.asked;
    client.left = groups[client.group].requestsPerQuery;
    client.queryAt = now;
    Ask(c);
  }
  void Ask(int c) {
    Client& client = clients[static_cast<std::size_t>(c)];
    const bool first = client.left == groups[client.group].requestsPerQuery;
    queue.Add(client.source, first ? Queue::Kind::owners : Queue::Kind::resolve, static_cast<Queue::Holder>(c), now);
  }
  // The query's request ended; `busy`: it was never sent.
  void Answered(int c, bool busy) {
    Client& client = clients[static_cast<std::size_t>(c)];
    Group& group = groups[client.group];
    if (busy || --client.left == 0) {
      if (busy) {
        ++group.busy;
      } else {
        group.queryTimes.push_back(now - client.queryAt);
      }
      if (group.think == Duration{}) {
        BeginQuery(c);
      } else {
        events.push({now + group.think, Event::ask, c, 0});
      }
      return;
    }
    Ask(c);
  }

  void Handle(const Event& event) {
    if (event.what == Event::ask) {
      BeginQuery(event.client);
      return;
    }
    ++replies;
    queue.Finished(event.id, now, true, groups[clients[static_cast<std::size_t>(event.client)].group].replyBytes);
    Answered(event.client, false);
  }

  void Pump() {
    while (auto step = queue.Next(now, [](Queue::Holder) { return true; })) {
      if (step->what == Queue::Step::busy) {
        Answered(static_cast<int>(step->holder), true);
        continue;
      }
      events.push({daemon(now), Event::reply, static_cast<int>(step->holder), step->id});
    }
  }

  sim::Daemon daemon;
  Queue queue;
  std::vector<Group> groups;
  std::vector<Client> clients;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
  Clock::time_point now{};
  std::uint64_t replies = 0;
};

// The value at quantile `q` (0 to 1) of `times`, zero when empty.
inline Duration quantile(std::vector<Duration> times, double q) {
  if (times.empty()) return {};
  std::sort(times.begin(), times.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(times.size() - 1));
  return times[at];
}

}  // namespace sim
