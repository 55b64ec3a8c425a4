#include "tests/support/allocation_hook.h"

#include <cstdlib>
#include <new>

namespace mistveil::testing {
thread_local void (*allocation_hook)() = nullptr;
}  // namespace mistveil::testing

void* operator new(std::size_t size) {
    if (mistveil::testing::allocation_hook != nullptr) mistveil::testing::allocation_hook();
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
