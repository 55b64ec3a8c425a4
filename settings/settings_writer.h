// The one writer of settings.json: a thread of its own, made at load and
// joined at unload, below the render thread's priority, so that a save never
// holds up the render thread. A save only marks the record for it, waking
// nothing; it looks about ten times a second. It writes the newest record it
// was handed (older ones that it had not begun are dropped: the last change
// wins, and what lands keeps the order of the changes). A save that fails
// stays pending: it is tried again with the next change, about once a second,
// and once more at unload. One warning is written for each run of failures,
// and a debug line when the pending save lands after all.
#pragma once

#include <string>

#include "settings/settings_file.h"
#include "records/settings.h"

namespace mistveil {

// The thread starts, and settings_path() is taken once for it; until it runs
// (and if it cannot be made, with one warning) a save is written at once on
// the calling thread. start_settings_writer and stop_settings_writer
// (settings.h) say when.
void start_writer();
void stop_writer();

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

// What take_settings_read_again (settings.h) does.
bool take_read_again(Settings& record) noexcept;

}  // namespace mistveil
