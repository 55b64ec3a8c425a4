// The warning line of a depth hiding hook that could not be installed, as the
// log shows it, from what the hook hides and the reason.
#pragma once

#include <string>

namespace mistveil::testing {

inline std::string hook_warning(const std::string& label, const std::string& description, const std::string& reason) {
    return "The " + label + " hook could not be installed, so the depth does not hide " + description + ": " + reason +
           ". Run rummage_check, see docs/testing.md.";
}
inline std::string names_hook_warning(const std::string& reason) {
    return hook_warning("names", "the names of the party and the squad", reason);
}
inline std::string marks_hook_warning(const std::string& reason) {
    return hook_warning("marks", "the commander's tag and other marks", reason);
}

}  // namespace mistveil::testing
