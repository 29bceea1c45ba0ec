#pragma once

#include "app/share_env.h"

namespace zv::share {

// The media calls of the send, bound for this process.
MediaPort processMediaPort(shared::Context& ctx, const relay::RelayContext& relay);

}  // namespace zv::share
