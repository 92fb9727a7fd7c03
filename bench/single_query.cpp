#include "bench/single_query.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "bench/client_socket.h"
#include "uvw/uvw.h"

namespace {

// Shared by the callbacks, so it outlives the return of query_once. The clock starts when it is
// built, before bind and connect.
struct QueryState {
  QueryResult result;
  std::uint64_t started = uv_hrtime();
  std::function<void(QueryResult)> done;
  std::shared_ptr<uvw::TimerHandle> timer;
};

}  // namespace

void query_once(uvw::Loop& loop, const QueryPlan& plan, const sockaddr_storage& source,
                std::function<void(QueryResult)> done) {
  using namespace std::chrono_literals;
  auto state = std::make_shared<QueryState>();
  state->done = std::move(done);
  auto tcp = loop.resource<uvw::TCPHandle>();
  state->timer = loop.resource<uvw::TimerHandle>();
  state->timer->on<uvw::TimerEvent>([state, tcp](uvw::TimerEvent&, uvw::TimerHandle&) {
    state->result.error = "timed out";
    tcp->close();
  });
  tcp->on<uvw::ConnectEvent>([&plan](uvw::ConnectEvent&, uvw::TCPHandle& c) {
    auto bytes = std::make_unique<char[]>(plan.line.size());
    std::copy(plan.line.begin(), plan.line.end(), bytes.get());
    c.write(std::move(bytes), static_cast<unsigned>(plan.line.size()));
    c.read();
  });
  tcp->on<uvw::DataEvent>(
      [state](uvw::DataEvent& e, uvw::TCPHandle&) { state->result.answer.append(e.data, e.length); });
  tcp->on<uvw::EndEvent>([state](uvw::EndEvent&, uvw::TCPHandle& c) {
    state->result.answered = true;
    state->result.ms = static_cast<double>(uv_hrtime() - state->started) / 1e6;
    c.close();
  });
  tcp->on<uvw::ErrorEvent>([state](uvw::ErrorEvent& e, uvw::TCPHandle& c) {
    if (state->result.error.empty()) state->result.error = e.what();
    c.close();
  });
  tcp->on<uvw::CloseEvent>([state](uvw::CloseEvent&, uvw::TCPHandle&) {
    state->timer->close();
    if (!state->result.answered) state->result.ms = static_cast<double>(uv_hrtime() - state->started) / 1e6;
    state->done(std::move(state->result));
  });
  state->timer->start(std::chrono::milliseconds(plan.timeoutMs), 0ms);
  const int bound = bind_source(*tcp, source);
  if (bound != 0) {
    state->result.error = "cannot bind the source address: " + std::string(uv_strerror(bound));
    tcp->close();
    return;
  }
  tcp->connect(uvw::as_sockaddr(plan.server));
}
