// Reading a value where the memory gives no alignment to rely on: the shared
// records (the Mumble Link's, the host's link record) at their byte offsets,
// and the game's code where the hook installer follows its jumps.
#pragma once

#include <cstddef>
#include <cstring>

namespace mistveil {

// The value of type T at `offset` bytes past `base`, copied.
template <class T>
T read_at(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

}  // namespace mistveil
