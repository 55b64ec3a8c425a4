// What the host handed `load`: its table and the two link records, kept for
// the callbacks; and the log on the host's channel, under the addon's name.
#pragma once

#include <cstdint>
#include <string>

#include "addon/version.h"
#include "platform/clock.h"
#include "records/host_api.h"
#include "records/log.h"
#include "settings/settings_shell.h"

namespace mistveil {

inline constexpr const char* addon_name = "Mistveil";

// Set by `load` before any callback is registered; read-only afterwards.
extern HostApi* host_api;
extern const void* mumble_link;  // "DL_MUMBLE_LINK", or null
extern const void* host_link;    // "DL_NEXUS_LINK", or null

// Monotonic clock at DLL load, in nanoseconds: time zero of the fog's animation.
extern const std::int64_t load_time;

// Write to the host's log on the channel "Mistveil" (level 2 and level 4).
// Plain functions, so that their addresses can be handed on.
void log_warning(const std::string& message);
void log_debug(const std::string& message);

// A level-2 line straight from its characters: nothing is allocated, so it can
// report a failure to allocate.
void log_warning_text(const char* message) noexcept;

// What the settings are handed at set-up: the host's folder for the addon and
// the log above.
SettingsShell settings_shell();

}  // namespace mistveil
