// uvw::GetAddrInfoReq: name and service resolution (uv_getaddrinfo).
//
// A request rather than a handle: it needs no close, and the caller keeps it
// alive while using it. Loop thread only, like every uvw resource.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <netdb.h>
#include <uv.h>

#include "uvw/emitter.h"
#include "uvw/event.h"
#include "uvw/loop.h"

namespace uvw {

class GetAddrInfoReq final : public Emitter<GetAddrInfoReq, ErrorEvent> {
  struct Key {
    explicit Key() = default;
  };

 public:
  using Deleter = void (*)(addrinfo*);

  static std::shared_ptr<GetAddrInfoReq> create(std::shared_ptr<Loop> loop);
  GetAddrInfoReq(Key, std::shared_ptr<Loop> loop) noexcept : sharedLoop(std::move(loop)) {}

  // Resolves node and service on the calling thread, blocking it. An empty
  // string stands for "not given" (getaddrinfo's NULL). hints may be nullptr.
  // On success: true and the result list, which frees itself. On failure: an
  // ErrorEvent (UV_EAI_* code) is published, then false and an empty pointer.
  std::pair<bool, std::unique_ptr<addrinfo, Deleter>> addrInfoSync(const std::string& node, const std::string& service,
                                                                   addrinfo* hints = nullptr);

  std::shared_ptr<Loop> loop() const noexcept { return sharedLoop; }

 private:
  std::shared_ptr<Loop> sharedLoop;
};

}  // namespace uvw
