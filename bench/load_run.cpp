#include "bench/load_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "uvw/uvw.h"

namespace {

using namespace std::chrono_literals;

// New connections per launch tick and thread: a burst of a thousand connects
// would overflow the server's accept queue and cost SYN retries of a second.
constexpr unsigned launch_batch = 16;
// How long a client whose connect failed waits before it tries again, so that
// a server that is down is not hammered in a tight loop.
constexpr std::uint64_t retry_pause_ns = 10'000'000;

struct Client {
  std::shared_ptr<uvw::TCPHandle> tcp;
  std::string received;
  std::uint64_t started_ns = 0;
  std::uint64_t not_before_ns = 0;  // a refused client waits a little
  bool busy = false;
  bool connected = false;
};

// One thread's loop and clients. Lives on the stack of its thread.
class LoadLoop {
 public:
  LoadLoop(const QueryPlan& plan, unsigned clients, LoadControl& control)
      : plan_(plan), control_(control), clients_(clients), loop_(uvw::Loop::create()) {}

  std::vector<std::uint32_t> run() {
    ticker_ = loop_->resource<uvw::TimerHandle>();
    ticker_->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { tick(); });
    ticker_->start(1ms, 1ms);
    loop_->run();
    return std::move(latencies_);
  }

 private:
  void tick() {
    if (control_.stopping) {
      drop_all();
      return;
    }
    for (unsigned n = 0; n < launch_batch && launched_ < clients_.size(); ++n) launch(clients_[launched_++]);
    if (++ticks_ % 20 == 0) expire(uv_hrtime());
  }

  void drop_all() {
    for (auto& c : clients_) {
      if (c.busy) c.tcp->close();
    }
    ticker_->close();
  }

  // Closes overdue queries and restarts clients whose retry pause is over.
  void expire(std::uint64_t now) {
    const std::uint64_t limit = std::uint64_t{plan_.timeout_ms} * 1000000;
    for (std::size_t i = 0; i < launched_; ++i) {
      Client& c = clients_[i];
      if (c.busy && !c.tcp->closing() && now - c.started_ns > limit) {
        ++control_.counters.timeouts;
        c.tcp->close();
      } else if (!c.busy && c.not_before_ns <= now) {
        launch(c);
      }
    }
  }

  void launch(Client& c) {
    if (control_.stopping) return;
    c.tcp = loop_->resource<uvw::TCPHandle>();
    c.received.clear();
    c.busy = true;
    c.connected = false;
    Client* cp = &c;
    c.tcp->on<uvw::ConnectEvent>([this, cp](uvw::ConnectEvent&, uvw::TCPHandle& tcp) { on_connect(*cp, tcp); });
    c.tcp->on<uvw::DataEvent>([cp](uvw::DataEvent& event, uvw::TCPHandle&) {
      cp->received.append(event.data.get(), event.length);
    });
    c.tcp->on<uvw::EndEvent>([this, cp](uvw::EndEvent&, uvw::TCPHandle& tcp) { on_end(*cp, tcp); });
    c.tcp->on<uvw::ErrorEvent>([this, cp](uvw::ErrorEvent& error, uvw::TCPHandle& tcp) { on_error(*cp, tcp, error); });
    c.tcp->on<uvw::CloseEvent>([this, cp](uvw::CloseEvent&, uvw::TCPHandle&) {
      // The descriptor is free again: only now start the next query.
      cp->busy = false;
      cp->tcp.reset();
      if (cp->not_before_ns <= uv_hrtime()) launch(*cp);
    });
    c.started_ns = uv_hrtime();
    c.tcp->connect(uvw::as_sockaddr(plan_.server));
  }

  void on_connect(Client& c, uvw::TCPHandle& tcp) {
    c.connected = true;
    auto bytes = std::make_unique<char[]>(plan_.line.size());
    std::memcpy(bytes.get(), plan_.line.data(), plan_.line.size());
    if (tcp.write(std::move(bytes), static_cast<unsigned>(plan_.line.size())) == 0) tcp.read();
  }

  void on_end(Client& c, uvw::TCPHandle& tcp) {
    const std::uint64_t took_us = (uv_hrtime() - c.started_ns) / 1000;
    if (!plan_.check.matches(c.received)) {
      ++control_.counters.wrong_answers;
    } else if (control_.counting && !control_.stopping) {
      latencies_.push_back(static_cast<std::uint32_t>(took_us));
      const auto ok = ++control_.counters.ok;
      if (control_.count_limit != 0 && ok >= control_.count_limit) {
        control_.stopped_ns = uv_hrtime();
        control_.stopping = true;
      }
    }
    tcp.close();
  }

  void on_error(Client& c, uvw::TCPHandle& tcp, const uvw::ErrorEvent& error) {
    if (tcp.closing()) return;  // a write or read cancelled by our own close
    if (!c.connected) {
      ++control_.counters.connect_errors;
      c.not_before_ns = uv_hrtime() + retry_pause_ns;
    } else if (error.code() == UV_ECONNRESET) {
      ++control_.counters.resets;
    } else {
      ++control_.counters.other_errors;
    }
    tcp.close();
  }

  const QueryPlan& plan_;
  LoadControl& control_;
  std::vector<Client> clients_;
  std::shared_ptr<uvw::Loop> loop_;
  std::shared_ptr<uvw::TimerHandle> ticker_;
  std::size_t launched_ = 0;
  std::uint64_t ticks_ = 0;
  std::vector<std::uint32_t> latencies_;
};

}  // namespace

std::vector<std::uint32_t> run_load(const QueryPlan& plan, unsigned clients, unsigned threads,
                                    LoadControl& control) {
  threads = std::min(threads, clients);
  std::vector<std::vector<std::uint32_t>> results(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    const unsigned share = clients / threads + (t < clients % threads ? 1 : 0);
    workers.emplace_back([&, t, share] { results[t] = LoadLoop(plan, share, control).run(); });
  }
  for (auto& w : workers) w.join();
  std::vector<std::uint32_t> all;
  for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
  return all;
}
