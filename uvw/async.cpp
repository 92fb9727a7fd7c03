/*
 * Init binds OnAsync, so send() can wake the loop without a start call first.
 */
#include "uvw/async.h"

namespace uvw {

int AsyncHandle::Init() noexcept { return uv_async_init(RawLoop(), raw(), &AsyncHandle::OnAsync); }

int AsyncHandle::send() noexcept { return uv_async_send(raw()); }

void AsyncHandle::OnAsync(uv_async_t* async) { From(async).Publish(AsyncEvent{}); }

}  // namespace uvw
