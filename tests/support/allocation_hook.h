// The global operator new of a test program that watches its allocations
// (link allocation_hook.cpp into it): each allocation first calls the hook
// of the thread that makes it, which may count it or fail it.
#pragma once

namespace mistveil::testing {

// Null: allocations go straight through. The hook may throw std::bad_alloc.
extern thread_local void (*allocation_hook)();

}  // namespace mistveil::testing
