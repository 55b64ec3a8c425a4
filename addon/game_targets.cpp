#include "addon/game_targets.h"

#include <array>

#include "rummage/depth_signatures.h"
#include "rummage/scanner.h"

namespace mistveil {

TargetAddresses find_in_game() {
    // The scanner is made on its first use and gives the same answer afterwards.
    const Scanner* scanner = game_scanner();
    if (scanner == nullptr) return {};
    const std::array<void*, 2> found = scanner->find_both(names_signature, marks_signature);
    return {found[0], found[1]};
}

}  // namespace mistveil
