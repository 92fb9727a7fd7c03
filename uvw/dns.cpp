/*
 * Resolves names with a blocking uv_getaddrinfo call and hands the list over in a unique_ptr that
 * frees it.
 */
#include "uvw/dns.h"

namespace uvw {

namespace {

// The result borrows text's buffer, so text must outlive its use.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

std::shared_ptr<GetAddrInfoReq> GetAddrInfoReq::create(std::shared_ptr<Loop> loop) {
  return std::make_shared<GetAddrInfoReq>(Key{}, std::move(loop));
}

std::pair<bool, std::unique_ptr<addrinfo, GetAddrInfoReq::Deleter>> GetAddrInfoReq::addrInfoSync(
    const std::string& node, const std::string& service, addrinfo* hints) {
  uv_getaddrinfo_t req{};
  // Without a callback libuv resolves synchronously and leaves the list in req.
  int rc = uv_getaddrinfo(sharedLoop->raw(), &req, nullptr, or_null(node), or_null(service), hints);
  // On failure the pointer is null, and unique_ptr never runs its deleter on null.
  std::unique_ptr<addrinfo, Deleter> list(rc == 0 ? req.addrinfo : nullptr, &uv_freeaddrinfo);
  if (rc != 0) {
    Check(rc);
    return {false, std::move(list)};
  }
  return {true, std::move(list)};
}

}  // namespace uvw
