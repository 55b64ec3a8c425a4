// Checks on the options page's text as Dear ImGui's log gives it, made
// independent of the Dear ImGui version: where it breaks that log into lines
// and how it marks a widget.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addon/host.h"
#include "records/support.h"

namespace mistveil::testing {

// The page's first line, with the version the build gives.
inline std::string version_line() { return std::string(addon_name) + ", version " + addon_version; }

// The text with every run of blanks and line breaks made one blank, and none
// at either end.
inline std::string flat(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!blank) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The options page's text as Dear ImGui's log gives it, in the same words
// with 1.80 and with 1.86, flattened as above. 1.86 decorates widgets in its
// log that 1.80 logs bare: a button as "[ label ]", a slider's or a text
// box's value as "{ value }". Those marks go; a check box's own "[x]", "[ ]"
// and "[~]", logged alike by both, stay.
inline std::string page_text(const std::string& log) {
    const std::string text = flat(log);
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const char open = text[at];
        const char close = open == '[' ? ']' : open == '{' ? '}' : '\0';
        if (close != '\0' && text.compare(at, 2, std::string{open, ' '}) == 0) {
            // "[ label ]": the inside holds no bracket of either kind and is
            // not empty ("[ ]" is an unchecked check box).
            const std::size_t end = text.find(close, at + 2);
            const std::string inside = end == std::string::npos ? "" : text.substr(at + 2, end - at - 2);
            if (inside.size() >= 2 && inside.back() == ' ' && inside.find_first_of("[]{}") == std::string::npos) {
                out += inside.substr(0, inside.size() - 1);
                at = end + 1;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

inline std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// Each piece occurs in `text` after the one before it; a failure names the first one missing.
inline void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t from = 0;
    for (const std::string& piece : pieces) {
        const std::size_t at = text.find(piece, from);
        ASSERT_NE(at, std::string::npos) << "\"" << piece << "\" after offset " << from << " in: " << text;
        from = at + piece.size();
    }
}

// How the log shows a separator.
inline constexpr const char* separator_text = "--------------------------------";

// The page's advice after a reason: rummage_check only for a signature that
// missed, since only a game update is helped by it.
inline std::string update_advice() {
    return std::string(
               "After a game update, run rummage_check.exe from Mistveil's zip, as the README.txt beside it says, "
               "and report what it prints ") +
           report_place + ".";
}
inline constexpr const char* no_minhook_advice =
    "Nexus did not give Mistveil its service for changing the game's functions (MinHook, which Nexus brings): "
    "update Nexus, then restart the game.";

// The hook lines of the page, from what each hook hides, the reason and the advice.
inline std::string names_hook_line(const std::string& reason, const std::string& advice) {
    return "Names of the party and the squad are not hidden: " + reason + ". " + advice;
}
inline std::string marks_hook_line(const std::string& reason, const std::string& advice) {
    return "The commander's tag and other marks are not hidden: " + reason + ". " + advice;
}

}  // namespace mistveil::testing
