#include "uvw/prepare.h"

namespace uvw {

int PrepareHandle::Init() noexcept { return uv_prepare_init(RawLoop(), raw()); }

int PrepareHandle::start() { return Check(uv_prepare_start(raw(), &PrepareHandle::OnPrepare)); }

int PrepareHandle::stop() { return Check(uv_prepare_stop(raw())); }

void PrepareHandle::OnPrepare(uv_prepare_t* handle) { From(handle).Publish(PrepareEvent{}); }

}  // namespace uvw
