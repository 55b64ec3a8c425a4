#include "test_support.h"

#include "depth_hiding/detours.h"

namespace mistveil::testing {

// A slot whose thread is 0 is free; calls that found no slot are in the overflow count. The slots
// are read one after another, so the sum is exact only while no call enters or leaves.
std::int32_t detours_in_flight() {
    std::int32_t calls = detour_overflow.load(std::memory_order_seq_cst);
    for (const DetourSlot& slot : detour_slots) calls += slot.thread.load(std::memory_order_seq_cst) != 0;
    return calls;
}

// The overflow count does not say which threads it stands for, so it is left out here.
std::int32_t own_detours_in_flight() {
    const std::uintptr_t own = current_thread_id();
    std::int32_t calls = 0;
    for (const DetourSlot& slot : detour_slots) calls += slot.thread.load(std::memory_order_seq_cst) == own;
    return calls;
}

std::mutex LogCapture::mutex;
std::vector<std::string> LogCapture::debug_lines;
std::vector<std::string> LogCapture::warning_lines;

void LogCapture::debug(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    debug_lines.push_back(line);
}

void LogCapture::warning(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    warning_lines.push_back(line);
}

// The copy is made before the lock is released, so a caller can go through it while other threads
// keep logging.
std::vector<std::string> LogCapture::debug_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return debug_lines;
}

std::vector<std::string> LogCapture::warning_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return warning_lines;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    debug_lines.clear();
    warning_lines.clear();
}

FakeMemory* FakeMemory::current_ = nullptr;

// previous_ and saved_ are filled before the body runs, so they hold the state from before this
// object took over.
FakeMemory::FakeMemory() : previous_(current_), saved_(memory_query()) {
    current_ = this;
    set_memory_query({region_of, module_path_of});
}

FakeMemory::~FakeMemory() {
    // The query goes back first: region_of and module_path_of use current_ unchecked, and it may
    // be null after the next line.
    set_memory_query(saved_);
    current_ = previous_;
}

void FakeMemory::add_region(const void* base, std::size_t size, std::uint32_t state, std::uint32_t protect) {
    regions_.push_back({reinterpret_cast<std::uintptr_t>(base), size, state, protect, {}});
}

void FakeMemory::add_module(const void* base, std::size_t size, const std::string& path) {
    modules_.push_back({reinterpret_cast<std::uintptr_t>(base), size, 0, 0, path});
}

// Comparing p - base with the size avoids an overflow in base + size. For base 0x1000 and size
// 0x1000, 0x1FFF is inside and 0x2000 is not. The result points into the vector, so adding a span
// can invalidate it.
const FakeMemory::Span* FakeMemory::find(const std::vector<Span>& spans, const void* address) {
    const auto p = reinterpret_cast<std::uintptr_t>(address);
    // The latest span wins, so a test can carve a page out of a larger region.
    for (auto span = spans.rbegin(); span != spans.rend(); ++span)
        if (p >= span->base && p - span->base < span->size) return &*span;
    return nullptr;
}

bool FakeMemory::region_of(const void* address, MemoryRegion* region) {
    const Span* span = find(current_->regions_, address);
    if (span == nullptr) return false;
    *region = {span->base, span->size, span->state, span->protect};
    return true;
}

std::string FakeMemory::module_path_of(const void* address) {
    const Span* span = find(current_->modules_, address);
    return span == nullptr ? std::string() : span->path;
}

FakeHooking* FakeHooking::current_ = nullptr;
// A null slot is free, so at most two targets are held as enabled. Being atomic, the slots can be
// read without the mutex.
std::atomic<const void*> FakeHooking::enabled_[2];

FakeHooking::FakeHooking() : previous_(current_) {
    current_ = this;
    for (auto& slot : enabled_) slot.store(nullptr);
}

FakeHooking::~FakeHooking() {
    for (auto& slot : enabled_) slot.store(nullptr);
    current_ = previous_;
}

HookFunctions FakeHooking::functions() const { return {create, enable, disable, remove}; }

// Must be called before create for the same target; otherwise the map lookup there inserts a null
// and hands it out as the trampoline.
void FakeHooking::set_original(void* target, void* game_function) {
    std::lock_guard<std::mutex> lock(mutex_);
    originals_[target] = game_function;
}

std::vector<FakeHooking::Call> FakeHooking::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

bool FakeHooking::enabled(const void* target) {
    for (auto& slot : enabled_)
        if (slot.load() == target) return true;
    return false;
}

// The lock ends with this function, which lets create take the same non-recursive mutex
// afterwards.
void FakeHooking::record(const char* function, void* target) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({function, target});
}

std::int32_t FakeHooking::create(void* target, void*, void** trampoline) {
    current_->record("create", target);
    // A set failure status returns before the trampoline is written, though the call is already on
    // record.
    if (current_->create_status != 0) return current_->create_status;
    std::lock_guard<std::mutex> lock(current_->mutex_);
    *trampoline = current_->originals_[target];
    return 0;
}

std::int32_t FakeHooking::enable(void* target) {
    current_->record("enable", target);
    // The callback runs before the target is marked, so it still sees it as not enabled, and it
    // runs even when a failure status follows.
    if (current_->on_enable) current_->on_enable(target);
    if (current_->enable_status != 0) return current_->enable_status;
    for (auto& slot : enabled_) {
        // Reset in each round, because a failed exchange overwrites it with the value found in the
        // slot.
        const void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, target)) break;
    }
    return 0;
}

std::int32_t FakeHooking::disable(void* target) {
    current_->record("disable", target);
    for (auto& slot : enabled_) {
        const void* expected = target;
        slot.compare_exchange_strong(expected, nullptr);
    }
    return 0;
}

std::int32_t FakeHooking::remove(void* target) {
    current_->record("remove", target);
    // Only disable frees a slot; a target removed without it still counts as enabled.
    if (current_->on_remove) current_->on_remove(target);
    return 0;
}

}  // namespace mistveil::testing
