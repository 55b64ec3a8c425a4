// The two questions the hook installer asks the operating system about an
// address: which memory region holds it, and which module's file holds it.
// Each platform answers them in its own layer; tests put in their own answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mistveil {

// The values VirtualQuery reports, kept as they are on every platform.
inline constexpr std::uint32_t mem_commit = 0x1000;
inline constexpr std::uint32_t mem_reserve = 0x2000;
inline constexpr std::uint32_t mem_free = 0x10000;
inline constexpr std::uint32_t page_noaccess = 0x01;
inline constexpr std::uint32_t page_readonly = 0x02;
inline constexpr std::uint32_t page_readwrite = 0x04;
inline constexpr std::uint32_t page_execute_read = 0x20;
inline constexpr std::uint32_t page_execute_readwrite = 0x40;
inline constexpr std::uint32_t page_guard = 0x100;

struct MemoryRegion {
    std::uintptr_t base = 0;
    std::size_t size = 0;
    std::uint32_t state = 0;
    std::uint32_t protect = 0;
};

struct MemoryQuery {
    // The region that holds `address`; false when the query fails.
    bool (*region_of)(const void* address, MemoryRegion* region) = nullptr;
    // The UTF-8 path of the module whose image holds `address`; empty when none does.
    std::string (*module_path_of)(const void* address) = nullptr;
};

// The operating system's answers (memory_query_win32.cpp / memory_query_posix.cpp).
MemoryQuery platform_memory_query();

// The query the installer uses: the platform's unless a test has put in its own.
const MemoryQuery& memory_query();
void set_memory_query(const MemoryQuery& query);

}  // namespace mistveil
