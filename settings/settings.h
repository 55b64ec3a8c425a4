// The user's settings and their file, settings.json in the addon's folder:
// what the shell uses of them. The record lives here; the file is read at
// load and written by a thread of its own (settings_writer.h).
#pragma once

#include "records/settings.h"
#include "settings/settings_shell.h"

namespace mistveil {

// The one instance; read and written on the render thread only (and by `load`).
extern Settings settings;

// Reads settings.json into `settings`. No file keeps them. A file that cannot
// be used gives the defaults and one warning, and is kept under another name
// before the next save replaces it.
void read_settings_file();

// At load, once the settings are read: saves go to a thread of their own
// from then on. Until it runs (and if it cannot be made, with one warning) a
// save is written at once on the calling thread.
void start_settings_writer();
// At unload: a pending save is tried a last time, for about half a second at
// most, and the thread ends. What is then still not written is lost.
void stop_settings_writer();

// Hands `settings` to the writer; returns at once.
void save_settings();

// The render thread, once a frame: when a save found settings.json changed on
// disk and took its values, `record` takes them too, keeping the changes made
// since the last save. True when it did.
bool take_settings_read_again(Settings& record) noexcept;

}  // namespace mistveil
