// The one writer of settings.json: a thread of its own, made at load and
// joined at unload, below the render thread's priority, so that a save never
// holds up the render thread. A save only marks the record for it, waking
// nothing; it looks about ten times a second. It writes the newest record it was handed (older ones that it had not
// begun are dropped: the last change wins, and what lands keeps the order of the changes). A save that fails stays
// pending: it is tried again with the next change, about once a second, and once more at unload. One warning is written
// for each run of failures, and a debug line when the pending save lands after all.
#pragma once

#include <cstdint>
#include <string>

#include "addon/settings_file.h"
#include "records/settings.h"

namespace mistveil {

// At load, once the settings are read: the thread starts, and settings_path()
// is taken once for it. Until it runs (and if it cannot be made, with one
// warning) a save is written at once on the calling thread.
void start_settings_writer();

// At unload: a pending save is tried a last time, for about half a second at
// most, and the thread ends. What is then still not written is lost.
void stop_settings_writer();

// The render thread's part of a save: the record is copied for the writer,
// under a lock that the writer holds only to copy it back.
void queue_settings_save(const Settings& record);

// Before the next save replaces settings.json, the file is moved beside it to
// `name` (a file name only), or to the first free one after it when that is
// taken by then; an empty name: the first free one. A warning names the file
// when the name differs from the one given.
void keep_aside_before_next_save(const std::string& name);
// The same with an empty name, allocating nothing.
void keep_aside_before_next_save_noexcept() noexcept;
// Nothing to keep aside: the file was read.
void keep_nothing_aside() noexcept;

// What the load read from settings.json (its stamp, unknown when its bytes
// could not be read) and the record it gave: before each save the file is
// looked at, and read again when it is no longer that or what was last
// written (see settings_file.h, FileStamp).
void remember_settings_file(const FileStamp& stamp, const Settings& record) noexcept;

// The render thread, once a frame: when a save found settings.json changed on
// disk and took its values, `record` takes them too, keeping the changes made
// since the last save. True when it did.
bool take_settings_read_again(Settings& record) noexcept;

// For tests: waits at most `ms` until the newest save handed over has been
// tried (`landed` false: written or failed) or written (`landed` true).
bool wait_for_settings_writer(std::int64_t ms, bool landed);

}  // namespace mistveil
