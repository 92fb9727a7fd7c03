/*
 * Init returns libuv's code bare, as no handler can be registered yet; start and stop also publish
 * failures.
 */
#include "uvw/check.h"

namespace uvw {

int CheckHandle::Init() noexcept { return uv_check_init(RawLoop(), raw()); }

int CheckHandle::start() { return Check(uv_check_start(raw(), &CheckHandle::OnCheck)); }

int CheckHandle::stop() { return Check(uv_check_stop(raw())); }

void CheckHandle::OnCheck(uv_check_t* handle) { From(handle).Publish(CheckEvent{}); }

}  // namespace uvw
