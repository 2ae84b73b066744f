// The handle of an open file as the platform seam gives it out (platform.h): what the
// layers keep of a file without seeing the seam itself.
#pragma once

#include <cstdint>

namespace textio::platform {

using FileHandle = intptr_t;

}  // namespace textio::platform
