#include "bench/load_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "bench/client_socket.h"
#include "bench/source_address.h"
#include "uvw/uvw.h"

namespace {

using namespace std::chrono_literals;

// New connections per launch tick and thread: a burst of a thousand connects
// would overflow the server's accept queue and cost SYN retries of a second.
constexpr unsigned kLaunchBatch = 16;
// How long a client whose connect failed waits before it tries again, so that
// a server that is down is not hammered in a tight loop.
constexpr std::uint64_t kRetryPauseNs = 10'000'000;

struct Client {
  std::shared_ptr<uvw::TCPHandle> tcp;
  std::string received;
  std::uint64_t startedNs = 0;
  std::uint64_t notBeforeNs = 0;  // a refused client waits a little
  bool busy = false;
  bool connected = false;
  unsigned launches = 0;  // its queries so far: each comes from the next source
};

// One thread's loop and clients. Lives on the stack of its thread.
class LoadLoop {
 public:
  // This thread's clients are numbers first .. first + count - 1 of the run.
  LoadLoop(const QueryPlan& query, unsigned first, unsigned count, LoadControl& shared)
      : plan(query), control(shared), firstClient(first), clients(count), loop(uvw::Loop::create()) {}

  std::vector<std::uint32_t> Run() {
    ticker = loop->resource<uvw::TimerHandle>();
    ticker->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { Tick(); });
    ticker->start(1ms, 1ms);
    loop->run();
    return std::move(latencies);
  }

 private:
  void Tick() {
    if (control.stopping) {
      DropAll();
      return;
    }
    for (unsigned n = 0; n < kLaunchBatch && launched < clients.size(); ++n) Launch(clients[launched++]);
    if (++ticks % 20 == 0) Expire(uv_hrtime());
  }

  void DropAll() {
    for (auto& c : clients) {
      if (c.busy) c.tcp->close();
    }
    ticker->close();
  }

  // Closes overdue queries and restarts clients whose retry pause is over.
  void Expire(std::uint64_t now) {
    const std::uint64_t limit = std::uint64_t{plan.timeoutMs} * 1000000;
    for (std::size_t i = 0; i < launched; ++i) {
      Client& c = clients[i];
      if (c.busy && !c.tcp->closing() && now - c.startedNs > limit) {
        ++control.counters.timeouts;
        c.tcp->close();
      } else if (!c.busy && c.notBeforeNs <= now) {
        Launch(c);
      }
    }
  }

  void Launch(Client& c) {
    if (control.stopping) return;
    c.tcp = loop->resource<uvw::TCPHandle>();
    c.received.clear();
    c.busy = true;
    c.connected = false;
    Client* cp = &c;
    c.tcp->on<uvw::ConnectEvent>([this, cp](uvw::ConnectEvent&, uvw::TCPHandle& tcp) { OnConnect(*cp, tcp); });
    c.tcp->on<uvw::DataEvent>(
        [cp](uvw::DataEvent& event, uvw::TCPHandle&) { cp->received.append(event.data, event.length); });
    c.tcp->on<uvw::EndEvent>([this, cp](uvw::EndEvent&, uvw::TCPHandle& tcp) { OnEnd(*cp, tcp); });
    c.tcp->on<uvw::ErrorEvent>([this, cp](uvw::ErrorEvent& error, uvw::TCPHandle& tcp) { OnError(*cp, tcp, error); });
    c.tcp->on<uvw::CloseEvent>([this, cp](uvw::CloseEvent&, uvw::TCPHandle&) {
      // The descriptor is free again: only now start the next query.
      cp->busy = false;
      cp->tcp.reset();
      if (cp->notBeforeNs <= uv_hrtime()) Launch(*cp);
    });
    c.startedNs = uv_hrtime();
    const auto number = firstClient + static_cast<unsigned>(cp - clients.data());
    if (bind_source(*c.tcp, spread_source((number + c.launches++) % plan.sources)) != 0) {
      // Counted as a failed connect: the close handler retries after the pause.
      ++control.counters.connectErrors;
      c.notBeforeNs = uv_hrtime() + kRetryPauseNs;
      c.tcp->close();
      return;
    }
    c.tcp->connect(uvw::as_sockaddr(plan.server));
  }

  void OnConnect(Client& c, uvw::TCPHandle& tcp) {
    c.connected = true;
    auto bytes = std::make_unique<char[]>(plan.line.size());
    std::memcpy(bytes.get(), plan.line.data(), plan.line.size());
    if (tcp.write(std::move(bytes), static_cast<unsigned>(plan.line.size())) == 0) tcp.read();
  }

  void OnEnd(Client& c, uvw::TCPHandle& tcp) {
    const std::uint64_t took_us = (uv_hrtime() - c.startedNs) / 1000;
    if (!plan.check.Matches(c.received)) {
      ++control.counters.wrongAnswers;
    } else if (control.counting && !control.stopping) {
      latencies.push_back(static_cast<std::uint32_t>(took_us));
      const auto ok = ++control.counters.ok;
      if (control.countLimit != 0 && ok >= control.countLimit) {
        control.stoppedNs = uv_hrtime();
        control.stopping = true;
      }
    }
    tcp.close();
  }

  void OnError(Client& c, uvw::TCPHandle& tcp, const uvw::ErrorEvent& error) {
    if (tcp.closing()) return;  // a write or read cancelled by our own close
    if (!c.connected) {
      ++control.counters.connectErrors;
      c.notBeforeNs = uv_hrtime() + kRetryPauseNs;
    } else if (error.code() == UV_ECONNRESET) {
      ++control.counters.resets;
    } else {
      ++control.counters.otherErrors;
    }
    tcp.close();
  }

  const QueryPlan& plan;
  LoadControl& control;
  unsigned firstClient;
  std::vector<Client> clients;
  std::shared_ptr<uvw::Loop> loop;
  std::shared_ptr<uvw::TimerHandle> ticker;
  std::size_t launched = 0;
  std::uint64_t ticks = 0;
  std::vector<std::uint32_t> latencies;
};

}  // namespace

std::vector<std::uint32_t> run_load(const QueryPlan& plan, unsigned clients, unsigned threads, LoadControl& control) {
  threads = std::min(threads, clients);
  std::vector<std::vector<std::uint32_t>> results(threads);
  std::vector<std::thread> workers;
  unsigned first = 0;
  for (unsigned t = 0; t < threads; ++t) {
    const unsigned share = clients / threads + (t < clients % threads ? 1 : 0);
    workers.emplace_back([&, t, first, share] { results[t] = LoadLoop(plan, first, share, control).Run(); });
    first += share;
  }
  for (auto& w : workers) w.join();
  std::vector<std::uint32_t> all;
  for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
  return all;
}
