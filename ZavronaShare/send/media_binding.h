#pragma once

#include "ZavronaShare/media/media_env.h"
#include "media_port.h"

namespace zv::share {

// The send's media calls over the media pipeline of that environment, which
// must outlive the result.
MediaPort bindMediaPipeline(MediaEnv& media);

}  // namespace zv::share
