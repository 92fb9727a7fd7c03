// Micro-benchmarks of the per-query work that needs no sockets: the name's
// hash and key, opening a sealed value, the two request bodies, reading a
// resolve reply, and the answer to a reply with a mirrow and a vornnet entry.

#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/decrypt_value.h"
#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "limits/limits.h"
#include "limits/reply_limits.h"
#include "lookup/owners_result.h"
#include "whois/answer_text.h"

namespace {

// abc.vorn sealed under its own key (the first known-answer vector).
const std::string kName = "abc.vorn";
const std::string kNonceHex = "23c48af82f9a34e5613b3671fd6d588f0a88df383d01b730";
const std::string kSealedHex =
    "d372d109c60a486a95fc18bb9883902c1576ca1923b2842e4311142f95c89428f68be660ed299eb5da7675c3a5bb7da8";

// An owners reply as the daemon sends it: status part, then the body.
const vornd::ReplyParts kTwoEntryReply = std::vector<std::string>{
    "200",
    R"({"entries":[{"encrypted_value":"9f0e8d7c6b5a49382716059f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a3928170f1e2d3c4b5a69788796a5b4c3d2e1f0","entry_index":0,"owner":"3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a19080f7e6d5c4b3a29180706050","type":0},)"
    R"({"encrypted_value":"d372d109c60a486a95fc18bb9883902c1576ca1923b2842e4311142f95c89428f68be660ed299eb5da7675c3a5bb7da8","entry_index":1,"owner":"3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a19080f7e6d5c4b3a29180706050","type":2}]})"};

void bm_name_hash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crypto::name_hash(kName));
}
BENCHMARK(bm_name_hash);

void bm_name_key(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crypto::name_key(kName));
}
BENCHMARK(bm_name_key);

void bm_decrypt_value(benchmark::State& state) {
  for (auto _ : state) {
    auto address = decrypt_value(kSealedHex, kNonceHex, kName, VNSType::vornnet);
    if (!address) state.SkipWithError("the known sealed value did not open");
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(bm_decrypt_value);

void bm_owners_request_body(benchmark::State& state) {
  const auto hash = crypto::name_hash(kName);
  for (auto _ : state) benchmark::DoNotOptimize(vornd::owners_request_body(hash));
}
BENCHMARK(bm_owners_request_body);

void bm_resolve_request_body(benchmark::State& state) {
  const std::string hash_hex = encoding::to_hex(crypto::as_bytes(crypto::name_hash(kName)));
  for (auto _ : state) benchmark::DoNotOptimize(vornd::resolve_request_body(hash_hex, VNSType::vornnet));
}
BENCHMARK(bm_resolve_request_body);

// A resolve reply read and opened, as the daemon writes it (range 0: plain
// string members, read without a JSON document) and with one number member
// more (range 1: the same reply through the full parse).
void bm_read_resolve_reply(benchmark::State& state) {
  const std::string extra = state.range(0) == 0 ? "" : R"(,"z":1)";
  const vornd::ReplyParts parts = std::vector<std::string>{
      "200", R"({"encrypted_value":")" + kSealedHex + R"(","nonce":")" + kNonceHex + "\"" + extra + "}"};
  const vornd::ReplyLimits limits{32 * 1024, 32, 256, 1024};
  for (auto _ : state) {
    auto address = vornd::read_resolve_reply(parts, kName, VNSType::vornnet, limits);
    if (!address) state.SkipWithError("the known sealed value did not open");
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(bm_read_resolve_reply)->Arg(0)->Arg(1);

// The fake address stands in for the resolve round trip of the vornnet entry.
void bm_compose_two_entry_answer(benchmark::State& state) {
  ResolvedAddress fake = std::array<unsigned char, 32>{};
  fake->fill(0x5a);
  std::size_t bytes = 0;
  const vornd::ReplyLimits limits = reply_limits_of(Limits{});
  for (auto _ : state) {
    lookup::LookupResult result = lookup::result_of_owners(kName, kTwoEntryReply, limits).result;
    for (lookup::Entry& entry : result.entries)
      if (entry.type == VNSType::vornnet) entry.address = fake;
    const std::string answer = whois::answer_text(result);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(bm_compose_two_entry_answer);

// Replies that fill a body of state.range(1) bytes, in the shapes that cost
// the parser most per byte, composed with no address resolved: the work one
// reply at the size limit puts on the thread that reads it.
std::string filled_reply(int shape, std::size_t bytes) {
  // 0: real entries (the mirrow entry above, 226 bytes, again and again);
  // 1: one entry, a list of zeros; 2: one entry, a list of empty objects.
  const std::string& real = kTwoEntryReply.Value()[1];
  const std::size_t first = real.find('['), end = real.find("},") + 1;
  const std::string head = shape == 0 ? real.substr(0, first + 1) : R"({"entries":[{"f":[)";
  const std::string tail = shape == 0 ? "]}" : "]}]}";
  const std::string item = shape == 0 ? real.substr(first + 1, end - first - 1) + "," : shape == 1 ? "0," : "{},";
  std::string body = head;
  while (body.size() + item.size() + tail.size() <= bytes + 1) body += item;
  body.pop_back();  // the last comma
  return body + tail;
}

void bm_compose_reply_of_size(benchmark::State& state) {
  const std::string body = filled_reply(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const vornd::ReplyParts reply = std::vector<std::string>{"200", body};
  const vornd::ReplyLimits limits{body.size(), 32, 1 << 20, 1 << 20};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer = whois::answer_text(lookup::result_of_owners(kName, reply, limits).result);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(bm_compose_reply_of_size)
    ->ArgsProduct({{0, 1, 2}, {32 << 10, 64 << 10, 256 << 10}})
    ->Unit(benchmark::kMillisecond);

// The two ways to bound what a reply costs, on 30 KB bodies (range 0: real
// entries; 2: 10,000 empty objects): the scan that counts values before the
// parse (the body refused past the value limit: the scan alone), the parse
// into the library's values that follows it, and an event parse that builds
// nothing, the least a parse straight into answer text would cost.
void bm_reply_value_scan(benchmark::State& state) {
  const std::string body = filled_reply(static_cast<int>(state.range(0)), 30000);
  const vornd::ReplyLimits limits{1 << 20, 32, 1 << 20, 1};  // every body here is refused after the scan
  for (auto _ : state) benchmark::DoNotOptimize(vornd::parse_reply_body(body, limits).Ok());
}
BENCHMARK(bm_reply_value_scan)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void bm_reply_scan_and_parse(benchmark::State& state) {
  const std::string body = filled_reply(static_cast<int>(state.range(0)), 30000);
  const vornd::ReplyLimits limits{1 << 20, 32, 1 << 20, 1 << 20};
  std::size_t held = 0;
  for (auto _ : state) {
    auto parsed = vornd::parse_reply_body(body, limits);
    held = parsed.Value().heldBytes;
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["held_bytes_bound"] = static_cast<double>(held);
}
BENCHMARK(bm_reply_scan_and_parse)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void bm_reply_event_parse(benchmark::State& state) {
  const std::string body = filled_reply(static_cast<int>(state.range(0)), 30000);
  using json = nlohmann::json;
  struct Nothing {  // the event parser's interface; a streaming reader would write text here
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  };
  for (auto _ : state) {
    Nothing sax;
    benchmark::DoNotOptimize(json::sax_parse(body, &sax));
  }
}
BENCHMARK(bm_reply_event_parse)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
