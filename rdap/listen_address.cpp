#include "rdap/listen_address.h"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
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
  if (host.empty() || port.empty())
    return util::Fail(util::Kind::invalid, "no host or no port in " + std::string(text));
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
    return util::Fail(util::Kind::not_found,
                      "cannot lookup " + where.host + ":" + where.port + ": " + gai_strerror(error));
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  return address;
}

util::Result<int> open_listen_socket(const sockaddr_storage& address, int backlog) {
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return util::Fail(util::Kind::unavailable, std::string("cannot open a socket: ") + std::strerror(errno));
  const int on = 1;
  const int off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0) {
    const int error = errno;
    ::close(fd);
    return util::Fail(util::Kind::unavailable, std::string("cannot bind: ") + std::strerror(error));
  }
  return fd;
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

util::Result<std::optional<int>> take_http_listen_socket(const std::optional<std::string>& hostPort, int backlog) {
  auto passed = passed_fd_named(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), std::getenv("LISTEN_FDNAMES"),
                                static_cast<long>(::getpid()), kSocketName);
  if (!passed.Ok()) return util::Fail(passed.ErrorKind(), "cannot use the HTTP socket from systemd: " + passed.Error());
  if (passed.Value()) {
    const int fd = *passed.Value();
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::optional<int>(fd);
  }
  if (!hostPort) return std::optional<int>();
  auto where = split_host_port(*hostPort);
  if (!where.Ok()) return util::Fail(where.ErrorKind(), "-W: " + where.Error());
  auto address = look_up_listen_address(where.Value());
  if (!address.Ok()) return util::Fail(address.ErrorKind(), address.Error());
  auto fd = open_listen_socket(address.Value(), backlog);
  if (!fd.Ok()) return util::Fail(fd.ErrorKind(), fd.Error() + " (-W " + *hostPort + ")");
  return std::optional<int>(fd.Value());
}

}  // namespace rdap
