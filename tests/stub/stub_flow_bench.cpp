// Load on a running vornd-stub: many DEALER clients, each with several
// requests in flight, and the stub's reply delay. Prints how long the load
// took, the reply rate and the latency percentiles. Not a test: no bounds.
//
//   stub_flow_bench [CLIENTS [IN_FLIGHT [DELAY_MS [ROUNDS]]]]   (default 1000 3 50 5)

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "stub_harness.h"
#include "vectors/vectors.h"

namespace {

using Clock = std::chrono::steady_clock;

int arg(int argc, char** argv, int index, int fallback) { return argc > index ? std::stoi(argv[index]) : fallback; }

// Each client and its connection take descriptors; allow as many as we may.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

struct Round {
  double seconds;
  std::vector<double> latencyMs;
};

// Every client sends `inFlight` requests at once; the round ends when all
// replies are back. Latency is counted from each request's own send.
Round run_round(std::vector<std::unique_ptr<stubtest::Dealer>>& clients, int inFlight, const std::string& body) {
  const auto start = Clock::now();
  std::vector<std::vector<Clock::time_point>> sent(clients.size());
  for (std::size_t c = 0; c < clients.size(); ++c) {
    for (int r = 0; r < inFlight; ++r) {
      sent[c].push_back(Clock::now());
      clients[c]->Send({"rpc.vns_resolve", std::to_string(r), body});
    }
  }
  std::vector<zmq::pollitem_t> items;
  for (auto& client : clients) items.push_back({client->Socket().handle(), 0, ZMQ_POLLIN, 0});
  Round round{0, {}};
  const std::size_t expected = clients.size() * inFlight;
  while (round.latencyMs.size() < expected && Clock::now() - start < std::chrono::seconds(120)) {
    zmq::poll(items.data(), items.size(), std::chrono::milliseconds(1000));
    for (std::size_t c = 0; c < items.size(); ++c) {
      if (!(items[c].revents & ZMQ_POLLIN)) continue;
      while (auto reply = clients[c]->Receive(std::chrono::milliseconds(0))) {
        const auto at = sent[c][std::stoul(reply->at(1))];
        round.latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
      }
    }
  }
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return round;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = arg(argc, argv, 1, 1000), inFlight = arg(argc, argv, 2, 3), delayMs = arg(argc, argv, 3, 50),
            rounds = arg(argc, argv, 4, 5);
  raise_descriptor_limit();
  const std::string socket = stubtest::unique_path(".sock"), endpoint = "ipc://" + socket;
  stubtest::StubProcess stub({"-e", endpoint, "-f", VORN_SAMPLE_RECORDS, "-q", "-d", std::to_string(delayMs)});
  if (!stub.WaitForOutput("serving", std::chrono::seconds(20))) {
    std::fprintf(stderr, "stub did not start: %s\n", stub.Stderr().c_str());
    return 1;
  }
  zmq::context_t context(1);
  std::vector<std::unique_ptr<stubtest::Dealer>> dealers;
  for (int c = 0; c < clients; ++c) dealers.push_back(std::make_unique<stubtest::Dealer>(context, endpoint));
  const std::string body = load_name_vectors().front().resolve_request_type2;
  std::printf("vornd-stub flow: %d clients x %d requests in flight, reply delay %d ms\n", clients, inFlight, delayMs);
  for (int r = 0; r < rounds; ++r) {
    const Round round = run_round(dealers, inFlight, body);
    std::printf("round %d: %zu/%d replies in %.3f s (%.0f replies/s), latency ms p50 %.1f p99 %.1f max %.1f\n", r + 1,
                round.latencyMs.size(), clients * inFlight, round.seconds, round.latencyMs.size() / round.seconds,
                percentile(round.latencyMs, 0.5), percentile(round.latencyMs, 0.99), percentile(round.latencyMs, 1.0));
  }
  stub.Stop();
  return 0;
}
