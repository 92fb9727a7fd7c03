#include "rdap/listen_address.h"

#include <netdb.h>

#include <charconv>
#include <cstring>

namespace rdap {
namespace {

constexpr int kFirstPassedFd = 3;

std::optional<long> whole_number(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  long value = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end || value < 0) return std::nullopt;
  return value;
}

}  // namespace

util::Result<HostPort> split_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return util::Fail(util::Kind::invalid, "no port in " + std::string(text));
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return util::Fail(util::Kind::invalid, "an IPv6 host is written in brackets: " + std::string(text));
  }
  if (host.empty() || port.empty()) return util::Fail(util::Kind::invalid, "no host or no port in " + std::string(text));
  return HostPort{std::string(host), std::string(port)};
}

util::Result<sockaddr_storage> look_up_listen_address(const HostPort& where) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int error = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found);
  if (error != 0 || found == nullptr)
    return util::Fail(util::Kind::not_found, "cannot lookup " + where.host + ":" + where.port + ": " + gai_strerror(error));
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  return address;
}

util::Result<std::optional<int>> passed_fd_named(const char* listenPid, const char* listenFds,
                                                 const char* listenFdNames, long selfPid, std::string_view name) {
  if (listenPid == nullptr) return std::optional<int>();
  const auto pid = whole_number(listenPid);
  if (!pid) return util::Fail(util::Kind::invalid, "LISTEN_PID is not a number");
  if (*pid != selfPid) return std::optional<int>();
  const auto count = whole_number(listenFds);
  if (!count) return util::Fail(util::Kind::invalid, "LISTEN_FDS is not a number");
  std::string_view names = listenFdNames ? listenFdNames : "";
  for (long i = 0; i < *count; ++i) {
    const std::size_t colon = names.find(':');
    if (names.substr(0, colon) == name) return std::optional<int>(kFirstPassedFd + static_cast<int>(i));
    if (colon == std::string_view::npos) break;
    names.remove_prefix(colon + 1);
  }
  return std::optional<int>();
}

}  // namespace rdap
