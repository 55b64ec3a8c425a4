// What tests and benches reach in the settings beyond what the shell uses.
#pragma once

#include <cstdint>
#include <string>

#include "records/settings.h"
#include "settings/settings_json.h"

namespace mistveil {

// Waits at most `ms` until the newest save handed over has been tried
// (`landed` false: written or failed) or written (`landed` true). Defined
// beside the writer.
bool wait_for_settings_writer(std::int64_t ms, bool landed);

// The record that a settings text gives, without why it gave only the defaults.
inline Settings load_settings(const std::string& text) { return read_settings_text(text).settings; }

}  // namespace mistveil
