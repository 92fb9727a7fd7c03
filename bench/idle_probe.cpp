#include "bench/idle_probe.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/client_socket.h"
#include "bench/proc_status.h"
#include "bench/single_query.h"
#include "bench/source_address.h"
#include "uvw/uvw.h"

namespace {

using namespace std::chrono_literals;

// Connects in flight at once: more would overflow the server's accept queue.
constexpr unsigned kMaxConnecting = 100;

// Holds connections that never send a byte.
class IdleHerd {
 public:
  IdleHerd(uvw::Loop& on, const QueryPlan& query, unsigned count, std::function<void()> all_open)
      : loop(on), plan(query), target(count), allOpen(std::move(all_open)) {}

  void Start() { TopUp(); }
  void CloseAll() {
    for (auto& c : open) c->close();
    open.clear();
  }
  unsigned Opened() const { return opened; }
  unsigned Failed() const { return failed; }
  unsigned Dropped() const { return dropped; }

 private:
  void TopUp() {
    while (connecting < kMaxConnecting && started < target) {
      ++started;
      ++connecting;
      auto tcp = loop.resource<uvw::TCPHandle>();
      tcp->on<uvw::ConnectEvent>([this](uvw::ConnectEvent&, uvw::TCPHandle& c) {
        ++opened;
        c.read();  // to see the server drop it
        Settle();
      });
      tcp->on<uvw::EndEvent>([this](uvw::EndEvent&, uvw::TCPHandle& c) {
        ++dropped;
        c.close();
      });
      tcp->on<uvw::ErrorEvent>([this](uvw::ErrorEvent&, uvw::TCPHandle& c) {
        if (c.closing()) return;
        if (c.active())
          ++dropped;
        else {
          ++failed;
          Settle();
        }
        c.close();
      });
      open.push_back(tcp);
      // Spread over the plan's sources, as a server with a per-address cap
      // must see them; a socket that cannot be bound counts as failed.
      if (bind_source(*tcp, spread_source((started - 1) % plan.sources)) != 0) {
        ++failed;
        --connecting;
        tcp->close();
        continue;
      }
      tcp->connect(uvw::as_sockaddr(plan.server));
    }
    if (connecting == 0 && opened + failed == target) allOpen();
  }

  void Settle() {
    --connecting;
    if (opened + failed == target) {
      allOpen();
    } else {
      TopUp();
    }
  }

  uvw::Loop& loop;
  const QueryPlan& plan;
  unsigned target;
  std::function<void()> allOpen;
  std::vector<std::shared_ptr<uvw::TCPHandle>> open;
  unsigned started = 0, connecting = 0, opened = 0, failed = 0, dropped = 0;
};

}  // namespace

int fetch_answer(const QueryPlan& plan) {
  auto loop = uvw::Loop::create();
  int status = 1;
  query_once(*loop, plan, legit_source(), [&status](QueryResult r) {
    if (!r.answered) {
      std::fprintf(stderr, "whois-bench: query failed: %s\n", r.error.c_str());
      return;
    }
    std::fwrite(r.answer.data(), 1, r.answer.size(), stdout);
    status = 0;
  });
  loop->run();
  return status;
}

int run_idle_probe(const QueryPlan& plan, unsigned connections, pid_t server, const std::string& label) {
  raise_open_files_limit();
  auto loop = uvw::Loop::create();
  const long before = resident_kib(server).value_or(-1);
  long after = -1;
  QueryResult query;
  auto pause = loop->resource<uvw::TimerHandle>();
  IdleHerd herd(*loop, plan, connections, [&] { pause->start(1000ms, 0ms); });
  // Once every connection is open, give the server a moment to take them all
  // in, measure, then ask while they are still held.
  pause->on<uvw::TimerEvent>([&](uvw::TimerEvent&, uvw::TimerHandle& t) {
    t.close();
    after = resident_kib(server).value_or(-1);
    query_once(*loop, plan, legit_source(), [&](QueryResult r) {
      query = std::move(r);
      herd.CloseAll();
    });
  });
  herd.Start();
  loop->run();

  const bool right = query.answered && plan.check.Matches(query.answer);
  const double per_conn = herd.Opened() ? (after - before) * 1024.0 / herd.Opened() : 0;
  std::printf(
      "{\"label\":\"%s\",\"mode\":\"idle\",\"connections\":%u,\"opened\":%u,\"failed\":%u,\"dropped\":%u,"
      "\"rss_before_kib\":%ld,\"rss_after_kib\":%ld,\"bytes_per_connection\":%.0f,"
      "\"query_ms\":%.3f,\"answer_ok\":%s}\n",
      label.c_str(), connections, herd.Opened(), herd.Failed(), herd.Dropped(), before, after, per_conn, query.ms,
      right ? "true" : "false");
  std::fflush(stdout);
  return herd.Opened() == connections && right ? 0 : 1;
}
