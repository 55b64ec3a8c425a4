// Stand-ins for what depth hiding meets outside itself: a memory map, a hooking
// service with MinHook's status codes, and the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "depth_hiding/hook_installer.h"
#include "depth_hiding/memory_query.h"

namespace mistveil::testing {

// Detour calls in progress on all threads, and on the calling thread, by the
// detours' slot table.
std::int32_t detours_in_flight();
std::int32_t own_detours_in_flight();

// Lines written to the log, one list per level; safe from any thread.
struct LogCapture {
    static std::mutex mutex;
    static std::vector<std::string> debug_lines;
    static std::vector<std::string> warning_lines;

    static void debug(const std::string& line);
    static void warning(const std::string& line);
    static std::vector<std::string> debug_copy();
    static std::vector<std::string> warning_copy();
    static void clear();
};

// A memory map of the test's own over real buffers: each region has the state
// and protection the test gives it, each module a path. Installed as the
// installer's memory query for its lifetime.
class FakeMemory {
public:
    FakeMemory();
    ~FakeMemory();
    FakeMemory(const FakeMemory&) = delete;
    FakeMemory& operator=(const FakeMemory&) = delete;

    void add_region(const void* base, std::size_t size, std::uint32_t state = mem_commit,
                    std::uint32_t protect = page_execute_readwrite);
    void add_module(const void* base, std::size_t size, const std::string& path);

private:
    struct Span {
        std::uintptr_t base;
        std::size_t size;
        std::uint32_t state;
        std::uint32_t protect;
        std::string path;
    };
    static bool region_of(const void* address, MemoryRegion* region);
    static std::string module_path_of(const void* address);
    static const Span* find(const std::vector<Span>& spans, const void* address);

    static FakeMemory* current_;
    FakeMemory* previous_;
    MemoryQuery saved_;
    std::vector<Span> regions_;
    std::vector<Span> modules_;
};

// A hooking service with MinHook's status codes that records its calls. A
// created hook writes the registered game function into the trampoline slot;
// an enabled hook makes `enabled(target)` true, which the tests' call sites
// use to reach the detour instead of the game's function.
class FakeHooking {
public:
    struct Call {
        std::string function;
        void* target;
        bool operator==(const Call&) const = default;
    };

    FakeHooking();
    ~FakeHooking();
    FakeHooking(const FakeHooking&) = delete;
    FakeHooking& operator=(const FakeHooking&) = delete;

    HookFunctions functions() const;
    void set_original(void* target, void* game_function);
    std::vector<Call> calls() const;
    static bool enabled(const void* target);

    std::int32_t create_status = 0;
    std::int32_t enable_status = 0;
    // Run inside the service's enable and remove, after the call is recorded.
    void (*on_enable)(void* target) = nullptr;
    void (*on_remove)(void* target) = nullptr;

private:
    static std::int32_t create(void* target, void* detour, void** trampoline);
    static std::int32_t enable(void* target);
    static std::int32_t disable(void* target);
    static std::int32_t remove(void* target);
    void record(const char* function, void* target);

    static FakeHooking* current_;
    FakeHooking* previous_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<void*, void*> originals_;
    static std::atomic<const void*> enabled_[2];
};

}  // namespace mistveil::testing
