#include "bench/bench_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/source_address.h"

namespace {

constexpr const char* kUsage =
    "usage: whois-bench [load|idle|rpc|fetch|attack] [options]\n"
    "  load   closed loop: --clients connections at a time, each query on a fresh one\n"
    "  idle   opens --idle N connections that send nothing, then one query (needs --pid)\n"
    "  rpc    one rpc.vns_resolve at a time to --endpoint through the daemon link\n"
    "  fetch  one query; writes the answer bytes to standard output\n"
    "  attack --clients attackers (--attack KIND) for --duration seconds while one\n"
    "         client on 127.0.0.2 asks --name again and again (needs --pid)\n"
    "options:\n"
    "  -H, --host HOST         server address (127.0.0.1)\n"
    "  -P, --port PORT         server port (4343)\n"
    "  -n, --name NAME         query name (both.vorn)\n"
    "  -c, --clients N         concurrent clients (1)\n"
    "  -t, --threads N         load threads (1)\n"
    "  -d, --duration S        measured seconds (5)\n"
    "  -w, --warmup S          uncounted seconds first (1)\n"
    "  -N, --count N           stop after N counted queries\n"
    "  -T, --timeout MS        per-query time-out (20000)\n"
    "  -x, --expect FILE       the exact answer\n"
    "  -X, --pattern FILE      an answer pattern: '*' is any run within a line\n"
    "  -p, --pid PID           report this server's resident size\n"
    "  -m, --rss-mark N        ... after N queries, and at the end (10000)\n"
    "  -e, --endpoint EP       rpc mode: daemon endpoint\n"
    "  -i, --idle N            idle mode: connections to hold (10000)\n"
    "  -S, --sources N         spread clients over N source addresses 127.1.x.y\n"
    "                          (default: one per 16 clients)\n"
    "  -k, --attack KIND       stuck (65,000 bytes, no LF), trickle (a byte a\n"
    "                          second), unread (never reads its answer), flood\n"
    "                          (asks again at once), hold (keeps its answered\n"
    "                          connection 6 s), churn (connects and closes at\n"
    "                          once; -N: that many connects), longname (flood\n"
    "                          with a 60,000-byte name) or reader (reads its\n"
    "                          answer, asks again a second later)\n"
    "  -a, --attack-name NAME  unread, reader: the name asked (large.vorn)\n"
    "  -A, --after S           attack: seconds to wait before the figures after (10)\n"
    "  -L, --legit-source IP   attack: the legitimate client's address, in 127.0.0.0/8\n"
    "                          (127.0.0.2; e.g. one inside the attackers' 127.1.x.y)\n"
    "  -l, --label TEXT        copied into the JSON line\n"
    "  -q, --quiet             no progress lines\n"
    "  -h, --help              this text\n";

bool to_number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && out >= 0;
}

template <typename N>
bool to_count(const char* text, N& out) {
  double value = 0;
  if (!to_number(text, value) || value != static_cast<double>(static_cast<unsigned long>(value))) return false;
  out = static_cast<N>(value);
  return true;
}

bool set_mode(const char* word, BenchMode& mode) {
  if (std::strcmp(word, "load") == 0)
    mode = BenchMode::load;
  else if (std::strcmp(word, "idle") == 0)
    mode = BenchMode::idle;
  else if (std::strcmp(word, "rpc") == 0)
    mode = BenchMode::rpc;
  else if (std::strcmp(word, "fetch") == 0)
    mode = BenchMode::fetch;
  else if (std::strcmp(word, "attack") == 0)
    mode = BenchMode::attack;
  else
    return false;
  return true;
}

bool apply(int opt, const char* arg, BenchOptions& o) {
  switch (opt) {
    case 'H':
      o.host = arg;
      return true;
    case 'P':
      return to_count(arg, o.port) && o.port > 0 && o.port < 65536;
    case 'n':
      o.name = arg;
      return true;
    case 'c':
      return to_count(arg, o.clients) && o.clients > 0;
    case 't':
      return to_count(arg, o.threads) && o.threads > 0;
    case 'd':
      return to_number(arg, o.durationSeconds);
    case 'w':
      return to_number(arg, o.warmupSeconds);
    case 'N':
      return to_count(arg, o.count);
    case 'T':
      return to_count(arg, o.timeoutMs) && o.timeoutMs > 0;
    case 'x':
      o.expectFile = arg;
      return true;
    case 'X':
      o.patternFile = arg;
      return true;
    case 'p':
      return to_count(arg, o.serverPid);
    case 'm':
      return to_count(arg, o.rssMark);
    case 'e':
      o.endpoint = arg;
      return true;
    case 'i':
      return to_count(arg, o.idleConnections) && o.idleConnections > 0;
    case 'S':
      return to_count(arg, o.sources) && o.sources > 0;
    case 'k':
      return parse_attack_kind(arg, o.attack);
    case 'a':
      o.attackName = arg;
      return true;
    case 'A':
      return to_number(arg, o.afterSeconds);
    case 'L':
      o.legitSource = arg;
      return loopback_source(arg).has_value();
    case 'l':
      o.label = arg;
      return true;
    case 'q':
      o.progress = false;
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<BenchOptions> parse_bench_options(int argc, char** argv) {
  static const option longs[] = {{"host", required_argument, nullptr, 'H'},
                                 {"port", required_argument, nullptr, 'P'},
                                 {"name", required_argument, nullptr, 'n'},
                                 {"clients", required_argument, nullptr, 'c'},
                                 {"threads", required_argument, nullptr, 't'},
                                 {"duration", required_argument, nullptr, 'd'},
                                 {"warmup", required_argument, nullptr, 'w'},
                                 {"count", required_argument, nullptr, 'N'},
                                 {"timeout", required_argument, nullptr, 'T'},
                                 {"expect", required_argument, nullptr, 'x'},
                                 {"pattern", required_argument, nullptr, 'X'},
                                 {"pid", required_argument, nullptr, 'p'},
                                 {"rss-mark", required_argument, nullptr, 'm'},
                                 {"endpoint", required_argument, nullptr, 'e'},
                                 {"idle", required_argument, nullptr, 'i'},
                                 {"label", required_argument, nullptr, 'l'},
                                 {"sources", required_argument, nullptr, 'S'},
                                 {"attack", required_argument, nullptr, 'k'},
                                 {"attack-name", required_argument, nullptr, 'a'},
                                 {"after", required_argument, nullptr, 'A'},
                                 {"legit-source", required_argument, nullptr, 'L'},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  BenchOptions o;
  int first = 1;
  if (argc > 1 && argv[1][0] != '-') {
    if (!set_mode(argv[1], o.mode)) {
      std::fprintf(stderr, "unknown mode %s\n%s", argv[1], kUsage);
      return std::nullopt;
    }
    first = 2;
  }
  optind = first;
  int opt;
  while ((opt = getopt_long(argc, argv, "H:P:n:c:t:d:w:N:T:x:X:p:m:e:i:S:k:a:A:L:l:qh", longs, nullptr)) != -1) {
    if (opt == 'h') {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (!apply(opt, optarg, o)) {
      if (optarg) std::fprintf(stderr, "bad value for -%c: %s\n", opt, optarg);
      std::fputs(kUsage, stderr);
      return std::nullopt;
    }
  }
  if (optind != argc || (o.mode == BenchMode::rpc && o.endpoint.empty()) ||
      ((o.mode == BenchMode::idle || o.mode == BenchMode::attack) && o.serverPid == 0)) {
    std::fputs(kUsage, stderr);
    return std::nullopt;
  }
  return o;
}

bool parse_attack_kind(const std::string& word, AttackKind& kind) {
  if (word == "stuck")
    kind = AttackKind::stuck;
  else if (word == "trickle")
    kind = AttackKind::trickle;
  else if (word == "unread")
    kind = AttackKind::unread;
  else if (word == "flood")
    kind = AttackKind::flood;
  else if (word == "hold")
    kind = AttackKind::hold;
  else if (word == "churn")
    kind = AttackKind::churn;
  else if (word == "longname")
    kind = AttackKind::longname;
  else if (word == "reader")
    kind = AttackKind::reader;
  else
    return false;
  return true;
}

const char* attack_kind_name(AttackKind kind) {
  switch (kind) {
    case AttackKind::stuck:
      return "stuck";
    case AttackKind::trickle:
      return "trickle";
    case AttackKind::unread:
      return "unread";
    case AttackKind::flood:
      return "flood";
    case AttackKind::hold:
      return "hold";
    case AttackKind::churn:
      return "churn";
    case AttackKind::longname:
      return "longname";
    case AttackKind::reader:
      return "reader";
  }
  return "?";
}
