// The process-wide scanner of the game's main module.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "rummage/pe_image.h"
#include "rummage/signature.h"
#include "platform/sync.h"

namespace mistveil {

class Scanner {
public:
    // `find` on `view`, but a page of the mapped file that cannot be read
    // (in-page error) makes this lookup give null instead of ending the
    // process. Any other fault passes through untouched.
    void* find(const Signature& signature) const;
    // `find` for two signatures in one sweep of the image (find_both), under
    // the same guard: a read fault makes both lookups give null.
    std::array<void*, 2> find_both(const Signature& first, const Signature& second) const;

    std::optional<ImageView> view;
};

// Makes a Scanner once. The first `get` opens the image; its answer, a view
// or none, is final. Concurrent first calls wait for the one that opens.
// Memory exhaustion while opening leaves it unmade for the next call.
class ScannerOnce {
public:
    using Open = std::optional<ImageView> (*)();

    ScannerOnce() = default;
    Scanner* get(Open open);

private:
    std::atomic<bool> made_{false};
    Mutex making_;
    Scanner scanner_;
};

// The Scanner of the game's main module, or null when its executable could
// not be mapped or is not the running build. On Windows the main module is
// the game. Elsewhere the process's executable is not a PE file (on Linux,
// /proc/self/exe is an ELF file), so the answer is always null; tools and
// tests off Windows make a Scanner of their own from map_image_file.
Scanner* game_scanner();

}  // namespace mistveil
