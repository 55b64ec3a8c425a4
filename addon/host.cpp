#include "addon/host.h"

#include <chrono>

namespace mistveil {

HostApi* host_api = nullptr;
const void* mumble_link = nullptr;
const void* host_link = nullptr;

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const std::int64_t load_time = monotonic_ns();

namespace {

void write_log(std::int32_t level, const char* message) {
    if (host_api != nullptr && host_api->log != nullptr) {
        host_api->log(level, addon_name, message);
    }
}

}  // namespace

void log_warning(const std::string& message) { write_log(log_level_warning, message.c_str()); }

void log_debug(const std::string& message) { write_log(log_level_debug, message.c_str()); }

void log_warning_text(const char* message) noexcept { write_log(log_level_warning, message); }

}  // namespace mistveil
