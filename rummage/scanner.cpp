/*
 * Runs signature lookups under the read guard and keeps the one scanner of the running game. Each
 * lookup packs its arguments into a Lookup, whose address passes through the guard's void pointer,
 * and takes its results from there only if the body finished.
 */
#include "rummage/scanner.h"

#include "rummage/platform/read_guard.h"

namespace mistveil {
namespace {

struct Lookup {
    const ImageView* view;
    const Signature* signatures[2];
    std::array<void*, 2> results;
};

void run_lookup(void* context) {
    auto* lookup = static_cast<Lookup*>(context);
    lookup->results[0] = mistveil::find(*lookup->view, *lookup->signatures[0]);
}

void run_lookups(void* context) {
    auto* lookup = static_cast<Lookup*>(context);
    lookup->results = mistveil::find_both(*lookup->view, *lookup->signatures[0], *lookup->signatures[1]);
}

// Open takes no argument, and a default argument is not part of a function's type, so
// open_main_module needs this wrapper.
std::optional<ImageView> open_game_image() { return open_main_module(); }

// Destroyed with the DLL's other process-wide objects at unload, which
// unmaps the game's executable.
ScannerOnce game_scanner_once;

}  // namespace

void* Scanner::find(const Signature& signature) const {
    if (!view) {
        return nullptr;
    }
    Lookup lookup{&*view, {&signature, nullptr}, {}};
    // With no view passed, the guard takes only in-page errors on Windows and runs the body
    // unguarded elsewhere.
    if (!platform::run_with_read_guard(&run_lookup, &lookup)) {
        return nullptr;
    }
    return lookup.results[0];
}

std::array<void*, 2> Scanner::find_both(const Signature& first, const Signature& second) const {
    if (!view) {
        return {};
    }
    Lookup lookup{&*view, {&first, &second}, {}};
    if (!platform::run_with_read_guard(&run_lookups, &lookup)) {
        return {};
    }
    return lookup.results;
}

Scanner* ScannerOnce::get(Open open) {
    // The acquire pairs with the release store below: a thread that reads true also sees the
    // finished view without locking.
    if (!made_.load(std::memory_order_acquire)) {
        std::lock_guard lock(making_);
        if (!made_.load(std::memory_order_relaxed)) {
            try {
                scanner_.view = open();
            } catch (...) {  // only memory exhaustion can come here
                return nullptr;
            }
            made_.store(true, std::memory_order_release);
        }
    }
    return scanner_.view ? &scanner_ : nullptr;
}

Scanner* game_scanner() { return game_scanner_once.get(&open_game_image); }

}  // namespace mistveil
