// The bytes of settings.json made ready for the strict JSON reader, so that
// the file reads as a player meant it after an edit by hand: UTF-16 (with its
// byte-order mark, as Notepad can save it) becomes UTF-8, a UTF-8 byte-order
// mark goes, and comments (// and /* */) and a comma before a closing } or ]
// become white space. Nothing else is changed: what is not JSON stays so.
#pragma once

#include <string>

namespace mistveil {

struct SettingsText {
    std::string json;
    // Why the bytes cannot be settings ("holds a NUL character", ...), as it
    // follows "settings.json " in a sentence; null when they can be.
    const char* problem = nullptr;
};

SettingsText settings_text_from_bytes(const std::string& bytes);

}  // namespace mistveil
