#include "settings/settings.h"

#include <cstdint>
#include <string>

#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "settings/settings_writer.h"

namespace mistveil {

Settings settings;

namespace {

// The warning for a settings.json that cannot be used: why, that the defaults
// are used, and the name under which it will be kept.
void report_unusable(const char* why) {
    const std::filesystem::path target = settings_path();
    const std::string aside = free_aside_name(target);
    keep_aside_before_next_save(aside);
    settings_warning(std::string("settings.json ") + why + ", so the defaults are used; it will be kept " +
                     (aside.empty() ? std::string("under another name") : "as " + aside) +
                     " when the settings are next saved.");
}

}  // namespace

void read_settings_file() {
    // Every failure here (only memory can run out) leaves the defaults, so
    // that the steps of the load after this one still run.
    try {
        keep_nothing_aside();  // each read decides it anew
        const GiveUpAt never{INT64_MAX};
        const SettingsOnDisk disk = read_settings_on_disk(settings_path(), never);
        if (disk.opened == FileStep::missing) {
            remember_settings_file(disk.stamp, settings);  // no file keeps the settings
            return;
        }
        settings = disk.reading.settings;
        remember_settings_file(disk.stamp, settings);
        if (disk.opened == FileStep::not_a_file) {
            // Never replaced by a save either: nothing to keep.
            settings_warning_text(
                "settings.json is not a file (a folder, a pipe or a device), so the defaults are used.");
        } else if (disk.reading.problem != nullptr) {
            report_unusable(disk.reading.problem);
        }
    } catch (...) {
        settings = Settings{};
        remember_settings_file(FileStamp{}, settings);
        // The kept file's name is chosen at the save, when memory may be there again.
        keep_aside_before_next_save_noexcept();
        settings_warning_text(
            "settings.json could not be read, so the defaults are used; it will be kept under another name when the "
            "settings are next saved.");
    }
}

void start_settings_writer() { start_writer(); }

void stop_settings_writer() { stop_writer(); }

void save_settings() { queue_settings_save(settings); }

bool take_settings_read_again(Settings& record) noexcept { return take_read_again(record); }

}  // namespace mistveil
