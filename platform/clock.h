// The one monotonic clock every layer reads.
#pragma once

#include <cstdint>

namespace mistveil {

// Nanoseconds of the monotonic clock, from an arbitrary start.
std::int64_t monotonic_ns();

}  // namespace mistveil
