// The cores a bench may run on, and pinning the calling thread to one, so
// that figures do not move with the scheduler; and what the bench runs on.
#pragma once

#include <string>
#include <vector>

namespace mistveil::bench {

// The cores the process is allowed, in order (empty when it cannot tell).
std::vector<int> allowed_cores();

// Pins the calling thread to `core`; false when the system refuses.
bool pin_to_core(int core);

// "native" or the Windows build and the Wine that runs it.
std::string build_label();

}  // namespace mistveil::bench
