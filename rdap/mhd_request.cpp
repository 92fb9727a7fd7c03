#include "rdap/mhd_request.h"

#include <netinet/in.h>
#include <strings.h>

#include <cstdint>
#include <cstring>

#include "rdap/base_url.h"
#include "rdap/forwarded_for.h"

namespace rdap {

namespace {

MHD_Result join_forwarded(void* list, MHD_ValueKind, const char* key, const char* value) {
  if (value == nullptr || strcasecmp(key, "X-Forwarded-For") != 0) return MHD_YES;
  auto& joined = *static_cast<std::string*>(list);
  if (!joined.empty()) joined += ',';
  joined += value;
  return MHD_YES;
}

MHD_Result sum_header(void* total, MHD_ValueKind, const char* key, const char* value) {
  *static_cast<std::size_t*>(total) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
  return MHD_YES;
}

MHD_Result add_header(void* headers, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<std::pair<std::string_view, std::string_view>>*>(headers)->emplace_back(key,
                                                                                                  value ? value : "");
  return MHD_YES;
}

const char* header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value != nullptr ? value : "";
}

}  // namespace

// The peer as the caps count it: a trusted proxy is marked as one.
std::optional<PeerAddress> peer_of(const sockaddr* address, const TrustedProxies& trusted) {
  if (address == nullptr) return std::nullopt;
  sockaddr_storage storage{};
  if (address->sa_family == AF_INET)
    std::memcpy(&storage, address, sizeof(sockaddr_in));
  else if (address->sa_family == AF_INET6)
    std::memcpy(&storage, address, sizeof(sockaddr_in6));
  else
    return std::nullopt;
  auto peer = PeerAddress::From(storage, trusted);
  if (!peer.Ok()) return std::nullopt;
  return peer.Value();
}

std::optional<PeerAddress> peer_of(MHD_Connection* connection, const TrustedProxies& trusted) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info ? peer_of(info->client_addr, trusted) : std::nullopt;
}

// Whether the connection's peer is a proxy the operator trusts (-T): only
// then are its forwarded headers (X-Forwarded-For and the like) believed.
bool from_trusted_proxy(MHD_Connection* connection, const TrustedProxies& trusted) {
  const auto peer = peer_of(connection, trusted);
  return peer && peer->IsProxy();
}

// The client a query's rate and its share of the daemon are charged to: the
// peer, or, from a trusted proxy, the one its X-Forwarded-For names (every
// such header line, in order, as one list).
std::optional<PeerAddress> client_of(MHD_Connection* connection, const TrustedProxies& trusted) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return std::nullopt;
  sockaddr_storage peer{};
  std::memcpy(&peer, info->client_addr,
              info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  std::string forwarded;
  if (from_trusted_proxy(connection, trusted))
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &join_forwarded, &forwarded);
  const auto header = forwarded.empty() ? std::nullopt : std::optional<std::string_view>(forwarded);
  auto client = PeerAddress::From(client_address(peer, header, trusted), trusted);
  if (!client.Ok()) return std::nullopt;
  return client.Value();
}

std::size_t header_bytes(MHD_Connection* connection) {
  std::size_t total = 0;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &sum_header, &total);
  return total;
}

// The head as the library parsed it. The library cuts the target at a NUL
// byte without a word; the target and the version lie in one request line
// of its buffer, so a version that begins further on than the target seen
// at first (targetBytes) and one space shows bytes it did not hand over.
RequestHead head_of(MHD_Connection* connection, const char* method, const char* url, const char* version,
                    std::size_t targetBytes) {
  RequestHead head;
  head.method = method;
  head.target = url;
  head.version = version ? version : "";
  const auto from = reinterpret_cast<std::uintptr_t>(url);
  const auto to = reinterpret_cast<std::uintptr_t>(version);
  head.targetCut = version != nullptr && to > from && to - from > targetBytes + 1;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &add_header, &head.headers);
  return head;
}

bool has_body(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length != nullptr && std::strcmp(length, "0") != 0) return true;
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

// The forwarded headers are believed from a trusted proxy only (-T), as
// X-Forwarded-For is.
AnswerSite site_of(MHD_Connection* connection, const TrustedProxies& trusted, const std::string& whoisHost) {
  RequestHost request{header(connection, MHD_HTTP_HEADER_HOST), header(connection, "X-Forwarded-Host"),
                      header(connection, "X-Forwarded-Proto"), from_trusted_proxy(connection, trusted)};
  return {base_url(request), whoisHost};
}

}  // namespace rdap
