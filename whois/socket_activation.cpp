#include "whois/socket_activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "uvw/addr.h"

namespace socket_activation {

namespace {

// A whole decimal number, nothing before or after it.
std::optional<long> decimal(const char* text) {
  long value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || text == end) return std::nullopt;
  return value;
}

util::Failure unusable(const std::string& why) { return util::Fail("cannot use the socket from systemd: " + why); }

int socket_option(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

// The descriptors passed under any name but the HTTP socket's; without names,
// all of them.
std::vector<int> whois_fds(long count, const char* listenFdNames) {
  std::vector<int> fds;
  std::string_view names = listenFdNames ? listenFdNames : "";
  for (long i = 0; i < count; ++i) {
    const std::size_t colon = names.find(':');
    const bool http = listenFdNames != nullptr && names.substr(0, colon) == kHttpSocketName;
    if (!http) fds.push_back(kFirstPassedFd + static_cast<int>(i));
    names.remove_prefix(colon == std::string_view::npos ? names.size() : colon + 1);
  }
  return fds;
}

}  // namespace

util::Result<std::optional<int>> passed_listen_fd(const char* listenPid, const char* listenFds,
                                                  const char* listenFdNames, long selfPid) {
  if (listenPid == nullptr) return std::optional<int>();
  const auto pid = decimal(listenPid);
  if (!pid || *pid <= 0) return unusable(std::string("LISTEN_PID=") + listenPid + " is not a process id");
  // Inherited from a parent that was activated itself: not meant for us.
  if (*pid != selfPid) return std::optional<int>();
  if (listenFds == nullptr) return unusable("LISTEN_PID is set but LISTEN_FDS is not");
  const auto count = decimal(listenFds);
  if (!count || *count < 0) return unusable(std::string("LISTEN_FDS=") + listenFds + " is not a count");
  if (*count == 0) return std::optional<int>();
  const std::vector<int> fds = whois_fds(*count, listenFdNames);
  if (fds.size() > 1) {
    return unusable(std::to_string(fds.size()) + " sockets passed, but the server serves one (one ListenStream= line)");
  }
  if (fds.empty()) return std::optional<int>();
  return std::optional<int>(fds.front());
}

util::Result<std::optional<int>> take_passed_listen_socket() {
  auto passed = passed_listen_fd(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), std::getenv("LISTEN_FDNAMES"),
                                 static_cast<long>(getpid()));
  if (!passed.Ok() || !passed.Value()) return passed;
  const int fd = *passed.Value();
  if (socket_option(fd, SO_TYPE) != SOCK_STREAM || socket_option(fd, SO_ACCEPTCONN) != 1) {
    return unusable("descriptor " + std::to_string(fd) + " is not a listening stream socket");
  }
  const int domain = socket_option(fd, SO_DOMAIN);
  if (domain != AF_INET && domain != AF_INET6)
    return unusable("descriptor " + std::to_string(fd) + " is not a TCP socket");
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return passed;
}

std::string address_text(const sockaddr_storage& address) {
  const std::string ip = uvw::ip_of(address);
  if (ip.empty()) return "?";
  const std::string port = std::to_string(uvw::port_of(address));
  return address.ss_family == AF_INET6 ? "[" + ip + "]:" + port : ip + ":" + port;
}

}  // namespace socket_activation
