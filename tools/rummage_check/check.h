// rummage_check: tells a player whether the addon's signatures find the
// game's names and marks functions in their game's executable, and if not, why.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "rummage/pe_image.h"

namespace mistveil::check {

enum ExitCode : int { both_found = 0, not_found = 1, unusable = 2 };

struct Options {
    std::vector<std::wstring> arguments;  // without the program's name
    std::wstring own_path;                // where this program's file is
    bool look_beside_itself = false;      // without PATH: search own folder (Windows)
};

int run(const Options& options, std::ostream& out);

// The check of a mapped game executable, as `run` does once the file is
// mapped. A read of the file that faults (the file cut short or unreadable
// meanwhile) makes it report so and give `unusable`.
int check_mapped(const ImageView& view, std::ostream& out);

}  // namespace mistveil::check
