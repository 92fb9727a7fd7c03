#include "uvw/async.h"

namespace uvw {

int AsyncHandle::init() noexcept { return uv_async_init(rawLoop(), raw(), &AsyncHandle::onAsync); }

int AsyncHandle::send() noexcept { return uv_async_send(raw()); }

void AsyncHandle::onAsync(uv_async_t* async) { from(async).publish(AsyncEvent{}); }

}  // namespace uvw
