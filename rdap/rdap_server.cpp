#include "rdap/rdap_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <microhttpd.h>

#include "rdap/lookup_page.h"
#include "rdap/mhd_answer.h"
#include "rdap/mhd_request.h"
#include "rdap/rdap_answer.h"
#include "rdap/request_check.h"
#include "rdap/route.h"

namespace rdap {

namespace {
constexpr std::chrono::milliseconds kWatchAfter{20};
// Runs of the library at the close that hand resumed answers to their
// sockets: one to take the resumed requests up, the others to write.
constexpr int kClosingRuns = 4;
}  // namespace

struct RdapServer::Request {
  std::uint64_t id = 0;
  std::size_t targetBytes = 0;  // the target as the library first saw it, to its first NUL
  std::string target;           // checked, in origin form
  bool headersIn = false;
  std::chrono::steady_clock::time_point start;
  std::optional<HttpAnswer> answer;
  AnswerSite site;     // for a lookup's answer
  bool begun = false;  // routed, and its lookup started if it needs one
  bool suspended = false;
  bool sent = false;
  bool abandoned = false;    // its client left while it waited: the connection closes
  std::uint64_t lookup = 0;  // the host's id of its lookup, while it waits
  // While it waits, its socket is watched for the client's leaving (the
  // library does not watch a suspended connection).
  std::shared_ptr<uvw::PollHandle> watch;
};

struct RdapServer::Connection {
  MHD_Connection* handle = nullptr;
  std::uint64_t order = 0;            // its place in `open`
  std::optional<std::uint64_t> slot;  // its place at the door (the host's id): left when it closes
  bool refused = false;               // at a cap: its first request is answered 503 and it closes
  unsigned requests = 0;
  bool busy = false;     // a request is in progress
  bool crowded = false;  // given the crowded idle limit
  bool evicted = false;  // its socket shut down to make room
};

namespace {

RdapServer::Connection* connection_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<RdapServer::Connection*>(info->socket_context) : nullptr;
}

// The path stays percent-encoded: route_request decodes it, so that "%00"
// or "%2F" in a name are seen for what they are, not cut or split.
std::size_t keep_escaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }

}  // namespace

// The library's callbacks, turned into calls on the server.
struct Callbacks {
  // Called first when the headers are in, again as a body arrives, and
  // once more when the request is complete (and after a resume). An answer
  // queued in the first call makes the library close the connection after
  // it, so only a request with a body, which is refused unread, is
  // answered then; every other waits for its complete call.
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char*, std::size_t* uploadSize, void** context) {
    auto& self = *static_cast<RdapServer*>(cls);
    auto* request = static_cast<RdapServer::Request*>(*context);
    if (request == nullptr) *context = request = self.NewRequest(url);
    if (!request->headersIn) {
      request->headersIn = true;
      if (RdapServer::Connection* state = connection_of(connection)) state->busy = true;
      const HeadCheck check = check_request_head(head_of(connection, method, url, version, request->targetBytes));
      if (!check.ok) {
        if (self.Charge(connection, *request)) request->answer = error_answer(400, "Bad request", check.why);
        request->answer->close = true;
        return self.Send(connection, *request) ? MHD_YES : MHD_NO;
      }
      request->target = check.target;
      if (!has_body(connection)) return MHD_YES;
      if (self.Charge(connection, *request)) self.Refuse(*request, method);
      return self.Send(connection, *request) ? MHD_YES : MHD_NO;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;  // the rest of a refused body
      return MHD_YES;
    }
    if (request->abandoned) return MHD_NO;  // its client is gone: close
    if (request->sent) return MHD_YES;
    if (!request->begun) {
      request->begun = true;
      self.Begin(connection, *request, method);
      if (!request->answer) {
        MHD_suspend_connection(connection);
        request->suspended = true;
        return MHD_YES;
      }
    }
    if (!request->answer || request->sent) return MHD_YES;
    return self.Send(connection, *request) ? MHD_YES : MHD_NO;
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
    auto& self = *static_cast<RdapServer*>(cls);
    auto* request = static_cast<RdapServer::Request*>(*context);
    if (request == nullptr) return;
    if (RdapServer::Connection* state = connection_of(connection)) state->busy = false;
    self.waiting.erase(request->id);
    if (request->watch) request->watch->close();
    delete request;
    *context = nullptr;
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode how) {
    auto& self = *static_cast<RdapServer*>(cls);
    if (how == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new RdapServer::Connection;
      state->handle = connection;
      state->order = self.nextOrder++;
      state->slot = self.entered.id;
      state->refused = self.entered.door == RdapHost::Door::refuse_with_answer;
      *context = state;
      self.open.emplace(state->order, state);
      self.Opened(*state);
      return;
    }
    auto* state = static_cast<RdapServer::Connection*>(*context);
    if (state == nullptr) return;
    self.Closed(*state);
    if (state->slot) self.host.leave(*state->slot);
    delete state;
    *context = nullptr;
  }

  // The library's first word of a request: its target before anything of
  // the library's cut it up (see head_of).
  static void* OnTarget(void* cls, const char* uri, MHD_Connection*) {
    return static_cast<RdapServer*>(cls)->NewRequest(uri);
  }

  static MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t) {
    auto& self = *static_cast<RdapServer*>(cls);
    const auto peer = peer_of(address, self.limits.trustedProxies);
    if (!peer) return MHD_NO;
    // The library announces the connection (OnConnection) within this
    // same call when it lets it in: it takes up `entered` there.
    self.entered = self.host.enter(*peer);
    return self.entered.door == RdapHost::Door::refuse_close ? MHD_NO : MHD_YES;
  }

  static void OnPanic(void*, const char* file, unsigned line, const char* reason) {
    std::fprintf(stderr, "HTTP library failure at %s:%u: %s\n", file, line, reason ? reason : "");
    std::abort();
  }
};

RdapServer::RdapServer(Key, std::shared_ptr<uvw::Loop> loop, RdapHost host, RdapLimits limits)
    : loop(std::move(loop)), host(std::move(host)), limits(limits) {}

util::Result<std::unique_ptr<RdapServer>> RdapServer::Start(std::shared_ptr<uvw::Loop> loop, int listenFd,
                                                            RdapHost host, RdapLimits limits) {
  auto server = std::make_unique<RdapServer>(Key{}, std::move(loop), std::move(host), limits);
  auto opened = server->Open(listenFd);
  if (!opened.Ok()) return util::Fail(opened.ErrorKind(), opened.Error());
  return server;
}

util::Result<bool> RdapServer::Open(int fd) {
  listenFd = fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  MHD_set_panic_func(&Callbacks::OnPanic, nullptr);
  const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  daemon = MHD_start_daemon(flags, 0, &Callbacks::OnAccept, this, &Callbacks::OnRequest, this,  //
                            MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),              //
                            MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(limits.connectionMemory),
                            MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.maxConnections),  //
                            MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idleTimeout.count()),
                            MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::OnCompleted, this,    //
                            MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::OnConnection, this,  //
                            MHD_OPTION_UNESCAPE_CALLBACK, &keep_escaped, nullptr,          //
                            MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::OnTarget, this,       //
                            MHD_OPTION_END);
  if (daemon == nullptr) {
    ::close(fd);
    listenFd = -1;
    return util::Fail(util::Kind::unavailable, "the HTTP library cannot serve the socket");
  }
  auto driven = http::MhdDriver::Start(loop, daemon, [this] { AfterRun(); });
  if (!driven.Ok()) {
    Close();
    return util::Fail(driven.ErrorKind(), driven.Error());
  }
  driver = std::move(driven.Value());
  sweep = loop->resource<uvw::TimerHandle>();
  if (!sweep) {
    Close();
    return util::Fail(util::Kind::unavailable, "cannot start the HTTP front end's timer");
  }
  sweep->on<uvw::TimerEvent>([this](const uvw::TimerEvent&, uvw::TimerHandle&) { Sweep(); });
  return true;
}

RdapServer::~RdapServer() { Close(); }

sockaddr_storage RdapServer::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (listenFd < 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    address.ss_family = AF_UNSPEC;
  return address;
}

std::size_t RdapServer::Owing() const {
  std::size_t owing = 0;
  for (const auto& [order, state] : open) owing += state->busy || (state->requests == 0 && !state->evicted);
  return owing;
}

void RdapServer::StopListening() {
  if (daemon == nullptr || listenFd < 0) return;
  const MHD_socket fd = MHD_quiesce_daemon(daemon);
  if (fd != MHD_INVALID_SOCKET) ::close(fd);
  listenFd = -1;
}

void RdapServer::Close() {
  *alive = false;
  // The driver first: its poll handle must let go of the library's
  // descriptor before the library closes it.
  if (driver) driver->Close();
  driver.reset();
  if (sweep) std::exchange(sweep, nullptr)->close();
  if (daemon != nullptr) {
    // The library refuses to stop with a request suspended.
    for (auto& [id, waiter] : waiting) {
      if (waiter.second->watch) std::exchange(waiter.second->watch, nullptr)->close();
      waiter.second->answer = error_answer(503, "Service unavailable", "The server is stopping.");
      waiter.second->suspended = false;
      MHD_resume_connection(waiter.first);
    }
    // The library writes a resumed answer only in a run of its own: give the
    // 503s a few runs, each taking what the sockets take at once (never
    // waiting), before the connections are closed.
    if (!waiting.empty()) {
      waiting.clear();
      for (int run = 0; run < kClosingRuns; ++run) MHD_run(daemon);
    }
    MHD_stop_daemon(daemon);  // closes the listening socket too, unless quiesced
    daemon = nullptr;
    listenFd = -1;
  }
}

void RdapServer::AfterRun() {
  // At its cap the library stops watching the listening socket, and takes
  // it up again only in a later run: after a close, run again next turn, so
  // that connections waiting in the kernel's queue are taken then rather
  // than at the next time-out.
  if (std::exchange(closedInRun, false) && driver) driver->RunSoon();
}

RdapServer::Request* RdapServer::NewRequest(const char* target) {
  auto* request = new Request;
  request->id = nextId++;
  request->start = std::chrono::steady_clock::now();
  request->targetBytes = target ? std::strlen(target) : 0;
  return request;
}

void RdapServer::Begin(MHD_Connection* connection, Request& request, const char* method) {
  if (const Connection* state = connection_of(connection); state != nullptr && state->refused) {
    request.answer =
        error_answer(503, "Service unavailable", "The server is at its limit of connections; try again later.");
    request.answer->retryAfter = limits.retryAfterBusy;
    request.answer->close = true;
    return;
  }
  if (!Charge(connection, request)) return;
  Route route =
      route_request(std::strcmp(method, "OPTIONS") == 0 ? "GET" : method, request.target, limits.maxTargetBytes);
  if (std::strcmp(method, "OPTIONS") == 0 && route.kind != RouteKind::not_found &&
      route.kind != RouteKind::uri_too_long) {
    request.answer = preflight_answer(connection);
    return;
  }
  if (route.kind == RouteKind::method_not_allowed) {
    request.answer = error_answer(405, "Method not allowed", "Only GET and HEAD are served.");
    request.answer->allowHeader = true;
    return;
  }
  if (route.kind == RouteKind::uri_too_long) {
    request.answer = error_answer(414, "URI too long", "The request's path is over the bound.");
    return;
  }
  if (header_bytes(connection) > limits.maxHeaderBytes) {
    request.answer = error_answer(431, "Request header fields too large", "The request's headers are over the bound.");
    return;
  }
  switch (route.kind) {
    case RouteKind::page:
      request.answer = HttpAnswer{200, kHtml, std::string(lookup_page())};
      request.answer->maxAge = kPageMaxAgeSeconds;
      return;
    case RouteKind::script:
      request.answer = HttpAnswer{200, kJavaScript, std::string(lookup_page_script())};
      request.answer->maxAge = kPageMaxAgeSeconds;
      return;
    case RouteKind::style:
      request.answer = HttpAnswer{200, kCss, std::string(lookup_page_style())};
      request.answer->maxAge = kPageMaxAgeSeconds;
      return;
    case RouteKind::help:
      request.answer = help_answer();
      return;
    case RouteKind::bootstrap:
      request.answer = bootstrap_answer(site_of(connection, limits.trustedProxies, host.whoisHost));
      return;
    case RouteKind::bad_request:
      request.answer = error_answer(400, "Bad request", route.why);
      return;
    case RouteKind::not_found:
      request.answer = error_answer(404, "Not found", "Nothing is served at this path.");
      return;
    case RouteKind::domain:
      StartLookup(connection, request, std::move(route.name));
      return;
    case RouteKind::method_not_allowed:
    case RouteKind::uri_too_long:
      return;
  }
}

void RdapServer::Opened(Connection& connection) {
  // A refused connection is owed one answer, soon, or nothing.
  if (connection.refused)
    MHD_set_connection_option(connection.handle, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned>(limits.crowdedIdleTimeout.count()));
  if (open.size() >= limits.maxConnections) Evict();
  const auto threshold = static_cast<std::size_t>(limits.crowdedShare * limits.maxConnections);
  if (!crowded && open.size() >= threshold) {
    crowded = true;
    for (auto& [order, state] : open) {
      state->crowded = true;
      MHD_set_connection_option(state->handle, MHD_CONNECTION_OPTION_TIMEOUT,
                                static_cast<unsigned>(limits.crowdedIdleTimeout.count()));
    }
  } else if (crowded && !connection.crowded) {
    connection.crowded = true;
    MHD_set_connection_option(connection.handle, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned>(limits.crowdedIdleTimeout.count()));
  }
}

// The library has no call that ends one connection; shutting its socket down
// makes the library read the end and close it through its own path (the
// completed and closed notifications included) in its next run.
std::optional<std::uint64_t> RdapServer::RoomMaker() const {
  for (const auto& [order, state] : open)
    if (!state->busy && !state->evicted && !state->refused && state->slot) return *state->slot;
  return std::nullopt;
}

void RdapServer::MakeRoom(std::uint64_t slot) {
  for (auto& [order, state] : open) {
    if (state->slot != slot || state->busy || state->evicted) continue;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(state->handle, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    state->evicted = true;
    ++evicted;
    ::shutdown(info->connect_fd, SHUT_RDWR);
    if (driver) driver->RunSoon();
    return;
  }
}

void RdapServer::Evict() {
  for (auto& [order, state] : open) {
    if (state->busy || state->evicted) continue;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(state->handle, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) continue;
    state->evicted = true;
    ++evicted;
    ::shutdown(info->connect_fd, SHUT_RDWR);
    return;
  }
}

void RdapServer::Closed(Connection& connection) {
  open.erase(connection.order);
  closedInRun = true;
  // Calm again at half the threshold, so that a crowd at the edge does not
  // switch it on and off with every connection.
  if (crowded && open.size() < static_cast<std::size_t>(limits.crowdedShare * limits.maxConnections / 2))
    crowded = false;
}

void RdapServer::Refuse(Request& request, const char* method) {
  if (route_request(method, "/", limits.maxTargetBytes).kind == RouteKind::method_not_allowed) {
    request.answer = error_answer(405, "Method not allowed", "Only GET and HEAD are served.");
    request.answer->allowHeader = true;
  } else {
    request.answer = error_answer(400, "Bad request", "A request body is not accepted.");
  }
}

// Every request, whatever it asks, costs its client one token of the query
// rate shared with WHOIS: a page, /help or an error answer costs the loop
// about what a lookup's answer does (the daemon's part is the query
// budget's), so a client that pipelines them is held to the rate too. A
// person at the page spends a few tokens a minute, far under the rate.
bool RdapServer::Charge(MHD_Connection* connection, Request& request) {
  const auto peer = client_of(connection, limits.trustedProxies);
  if (!peer) {
    request.answer = error_answer(400, "Bad request", "The client's address cannot be read.");
    return false;
  }
  if (!host.takeRateToken(*peer)) {
    request.answer = error_answer(429, "Too many requests", "Too many queries from this address; try again later.");
    request.answer->retryAfter = limits.retryAfterRate;
    return false;
  }
  return true;
}

void RdapServer::StartLookup(MHD_Connection* connection, Request& request, std::string name) {
  const auto peer = client_of(connection, limits.trustedProxies);
  if (!peer) {
    request.answer = error_answer(400, "Bad request", "The client's address cannot be read.");
    return;
  }
  request.site = site_of(connection, limits.trustedProxies, host.whoisHost);
  const std::uint64_t id = request.id;
  waiting.emplace(id, std::make_pair(connection, &request));
  std::weak_ptr<bool> weak = alive;
  const std::uint64_t lookupId = host.lookup(std::move(name), *peer, [this, weak, id](lookup::LookupResult result) {
    if (weak.expired() || !*weak.lock()) return;
    Finish(id, std::move(result));
  });
  if (!waiting.contains(id)) return;  // answered within the call
  request.lookup = lookupId;
  if (sweep && !sweep->active()) sweep->start(kWatchAfter, kWatchAfter);
}

// Most lookups are answered within a millisecond or two: watching each
// one's socket would cost every request its own poll handle. A request is
// watched once it has waited kWatchAfter, so a client that leaves frees
// its lookup within about twice that.
void RdapServer::Sweep() {
  if (waiting.empty()) {
    sweep->stop();
    return;
  }
  const auto due = std::chrono::steady_clock::now() - kWatchAfter;
  for (auto& [id, waiter] : waiting)
    if (!waiter.second->watch && waiter.second->start <= due) Watch(waiter.first, *waiter.second);
}

// The peer's FIN (or a reset) on a connection whose request waits: the
// client is gone, and its lookup with it.
void RdapServer::Watch(MHD_Connection* connection, Request& request) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return;
  request.watch = loop->resource<uvw::PollHandle>(info->connect_fd);
  if (!request.watch) return;
  const std::uint64_t id = request.id;
  request.watch->on<uvw::PollEvent>([this, id](const uvw::PollEvent&, uvw::PollHandle&) { Abandon(id); });
  request.watch->on<uvw::ErrorEvent>([this, id](const uvw::ErrorEvent&, uvw::PollHandle&) { Abandon(id); });
  request.watch->start(UV_DISCONNECT);
}

void RdapServer::Abandon(std::uint64_t id) {
  const auto found = waiting.find(id);
  if (found == waiting.end()) return;
  auto [connection, request] = found->second;
  waiting.erase(found);
  if (request->watch) std::exchange(request->watch, nullptr)->close();
  host.cancel(request->lookup);
  ++abandoned;
  request->abandoned = true;
  if (request->suspended) {
    request->suspended = false;
    MHD_resume_connection(connection);
    if (driver) driver->RunSoon();
  }
}

void RdapServer::Finish(std::uint64_t id, lookup::LookupResult result) {
  const auto found = waiting.find(id);
  if (found == waiting.end()) return;
  auto [connection, request] = found->second;
  waiting.erase(found);
  if (request->watch) std::exchange(request->watch, nullptr)->close();
  request->answer = answer_for(result, limits, request->site);
  // Within the lookup's own call the request was not suspended yet: the
  // first call for it sends the answer when the lookup returns.
  if (request->suspended) {
    request->suspended = false;
    MHD_resume_connection(connection);
    // The library takes the resumed request up in its next run: next turn.
    if (driver) driver->RunSoon();
  }
}

bool RdapServer::Send(MHD_Connection* connection, Request& request) {
  request.sent = true;
  HttpAnswer& answer = *request.answer;
  MHD_Response* response =
      MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  add_headers(response, answer);
  Connection* state = connection_of(connection);
  if (state != nullptr && ++state->requests >= limits.maxRequestsPerConnection && !answer.close) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    // Its client reconnects as soon as it has read this answer, often before
    // the library has closed this connection: it no longer counts in the
    // caps, or a client near its address's cap would be refused.
    if (state->slot) host.leave(*std::exchange(state->slot, std::nullopt));
  }
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - request.start);
  host.answered(answer.status, took);
  return queued == MHD_YES;
}

}  // namespace rdap
