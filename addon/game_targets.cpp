#include "addon/game_targets.h"

#include "rummage/depth_signatures.h"
#include "rummage/scanner.h"

namespace mistveil {

void* find_in_game(GameFunction function) {
    // The scanner is made on its first use and gives the same answer afterwards.
    const Scanner* scanner = game_scanner();
    if (scanner == nullptr) return nullptr;
    return scanner->find(function == GameFunction::names ? names_signature : marks_signature);
}

}  // namespace mistveil
