// How a subsystem is handed the shell's log: a plain function that writes one
// line (level 2 sentences or level 4 progress notes, by the function handed).
#pragma once

#include <string>

namespace mistveil {

using LogFunction = void (*)(const std::string& message);

}  // namespace mistveil
