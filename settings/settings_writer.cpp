#include "settings/settings_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/sync.h"
#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "settings/settings_shell.h"

namespace mistveil {

namespace {

constexpr std::int64_t ms = 1'000'000;  // in ns
// A failed save is tried again this long after its last try.
constexpr std::int64_t retry_interval = 1000 * ms;
// At unload, how long the last try of a pending save may take.
constexpr std::int64_t last_try = 500 * ms;
constexpr std::int64_t never = INT64_MAX;
// The render thread only marks a save, and the writer looks for one this
// often: a thread woken by the hand-over could take the render thread's core
// at once (and under Wine, whose threads keep their priority on the host,
// does), so nothing is woken.
constexpr std::int64_t look_interval = 100 * ms;

constexpr const char* not_written = "settings.json could not be written.";

struct Writer {
    Mutex mutex;
    ConditionVariable changed;
    Thread thread;
    bool running = false;           // the thread runs; otherwise saves are written at once
    bool stopping = false;          // an unload waits for the last try
    Settings wanted{};              // the newest record handed over
    bool handed_since_try = false;  // `wanted` came after the last try began
    std::uint64_t handed = 0;       // saves handed over, numbered from 1
    std::uint64_t tried = 0;        // the newest of them that has been tried
    std::uint64_t landed = 0;       // the newest of them that has been written
    // While the thread runs: `wanted` is not written yet.
    bool pending() const { return landed < handed; }
    bool failing = false;  // the last try failed: its warning is out
    std::int64_t next_try = never;
    std::filesystem::path target;  // settings.json, while the thread runs
    bool keep_aside = false;       // move settings.json aside before the next save replaces it
    std::string aside;             // to this name (empty: the first free one)
    GiveUpAt give_up_at{never};
    bool trying = false;  // a try runs without the lock
    // What settings.json holds as the addon last read or wrote it, and the
    // render thread's record that it answers to: the fields in which
    // `wanted` differs from `since` are the changes still to be saved.
    FileStamp on_disk_stamp;
    Settings on_disk{};
    Settings since{};
    // A save found the file changed on disk and took its values: the render
    // thread takes them at its next frame.
    Settings read_again{};
    std::atomic<bool> read_again_ready{false};
};

Writer writer;

// What one save is handed: the record wanted, the changes in it (the fields
// in which it differs from `since`) and what the file held as last seen.
struct SaveJob {
    Settings wanted{};
    Settings since{};
    Settings on_disk{};
    FileStamp on_disk_stamp;
    bool keep_aside = false;
    std::string aside;  // the name announced for it (empty: the first free one)
};

struct Outcome {
    bool landed = false;
    const char* problem = nullptr;  // why it did not land (write_problem)
    bool kept = false;              // the file to keep aside is kept, or was gone
    std::string kept_as;
    bool read_again = false;               // the file had changed on disk and its values were taken
    const char* unusable_since = nullptr;  // the file had changed on disk into one that cannot be read
    Settings written{};                    // the record now in the file, when landed
    FileStamp stamp;
};

// Why `folder` is no folder after trying to make it: a file in its place or
// in place of a folder above it, or something else.
const char* folder_problem(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::path at = folder; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
        const std::filesystem::file_status status = std::filesystem::status(at, error);
        if (std::filesystem::exists(status)) {
            return std::filesystem::is_directory(status) ? write_problem::folder_missing
                                                         : write_problem::folder_is_file;
        }
    }
    return write_problem::folder_missing;
}

// One save: settings.json is looked at first, and read again when it is no
// longer what the addon last read or wrote; then the file to keep is moved
// aside, and the record replaces settings.json (through a symbolic link, to
// its target). Runs without the lock.
Outcome write_once(const std::filesystem::path& target, const SaveJob& job, const GiveUpAt& give_up_at) noexcept {
    Outcome outcome;
    outcome.problem = write_problem::out_of_memory;
    try {
        // Made again on each save, in case it has gone.
        if (target.has_parent_path()) {
            std::error_code error;
            std::filesystem::create_directories(target.parent_path(), error);
            if (!std::filesystem::is_directory(target.parent_path(), error)) {
                outcome.problem = folder_problem(target.parent_path());
                return outcome;
            }
        }
        const std::filesystem::path file = through_links(target);
        Settings record = job.on_disk;
        bool keep_aside = job.keep_aside;
        std::string aside = job.aside;
        if (job.on_disk_stamp.known) {
            const SettingsOnDisk disk = read_settings_on_disk(file, give_up_at);
            if (disk.opened == FileStep::busy) {
                outcome.problem = write_problem::held;
                return outcome;
            }
            const bool there = disk.opened != FileStep::missing && disk.opened != FileStep::not_a_file;
            if (there && !(disk.stamp == job.on_disk_stamp)) {
                if (disk.reading.problem == nullptr) {
                    record = disk.reading.settings;  // the player's, by hand or by another program
                    outcome.read_again = true;
                    keep_aside = false;  // whatever was unusable has been mended
                } else {
                    outcome.unusable_since = disk.reading.problem;
                    keep_aside = true;
                    aside.clear();
                }
            }
        }
        apply_changes(job.since, job.wanted, record);
        const std::string text = settings_to_json(record);
        if (keep_aside) {
            const FileStep kept = keep_file_aside(file, aside, give_up_at, outcome.problem);
            if (kept != FileStep::done && kept != FileStep::missing) {
                return outcome;
            }
            outcome.kept = true;
            if (kept == FileStep::done) {
                outcome.kept_as = aside;
            }
        }
        outcome.problem = replace_file_with_text(file, text, give_up_at, outcome.stamp);
        outcome.landed = outcome.problem == nullptr;
        if (outcome.landed) outcome.written = record;
    } catch (...) {
        // Out of memory: not saved; the previous file is whole (see replace_file_with_text).
    }
    return outcome;
}

// The lines of a save's outcome, but the failure's: a kept file, and a file
// that had changed on disk.
void report_outcome(const Outcome& outcome, const SaveJob& job) noexcept {
    try {
        if (outcome.unusable_since != nullptr && outcome.kept) {
            settings_warning(std::string("settings.json changed on disk and ") + outcome.unusable_since +
                             ", so it was kept as " + (outcome.kept_as.empty() ? "it was" : outcome.kept_as) +
                             " and the settings in the game were saved in its place.");
        } else if (!outcome.kept_as.empty() && outcome.kept_as != job.aside) {
            settings_warning("settings.json was kept as " + outcome.kept_as + ".");
        }
        if (outcome.landed && outcome.read_again) {
            settings_debug("settings.json had changed on disk, so it was read again before the save");
        }
    } catch (...) {
    }
}

void report_not_written(const char* problem) noexcept {
    try {
        settings_warning(std::string(not_written) + " " + (problem != nullptr ? problem : write_problem::other));
    } catch (...) {
        settings_warning_text(not_written);
    }
}

// The job for the newest record handed over; under the lock.
SaveJob job_for(const Writer& w, const Settings& wanted) {
    SaveJob job;
    job.wanted = wanted;
    job.since = w.since;
    job.on_disk = w.on_disk;
    job.on_disk_stamp = w.on_disk_stamp;
    job.keep_aside = w.keep_aside;
    if (w.keep_aside) job.aside = w.aside;
    return job;
}

// What a try that ended leaves for the next; under the lock.
void settle(Writer& w, const Outcome& outcome, const SaveJob& job) {
    if (outcome.kept) w.keep_aside = false;
    if (!outcome.landed) return;
    w.on_disk_stamp = outcome.stamp;
    w.on_disk = outcome.written;
    w.since = job.wanted;
    if (outcome.read_again || w.read_again_ready.load()) {
        w.read_again = outcome.written;
        w.read_again_ready.store(true);
    }
}

std::int64_t wake_at(const Writer& w) {
    if (w.stopping || w.handed_since_try) return monotonic_ns();
    const std::int64_t look = monotonic_ns() + look_interval;
    return w.pending() ? std::min(w.next_try, look) : look;
}

void run_writer(void*) {
    // Below the render thread, so that waking the writer never takes the
    // core from it in the middle of a frame; the writer has no hurry.
    lower_thread_priority();
    std::unique_lock<Mutex> lock(writer.mutex);
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::nanoseconds(std::max<std::int64_t>(0, wake_at(writer) - monotonic_ns()));
        writer.changed.wait_until(lock, deadline, [] {
            return writer.stopping || writer.handed_since_try ||
                   (writer.pending() && monotonic_ns() >= writer.next_try);
        });
        if (!writer.pending()) {
            if (writer.stopping) break;
            continue;
        }
        if (!writer.stopping && !writer.handed_since_try && monotonic_ns() < writer.next_try) continue;
        SaveJob job;
        try {
            job = job_for(writer, writer.wanted);
        } catch (...) {
            if (writer.stopping) break;
            writer.next_try = monotonic_ns() + retry_interval;  // out of memory: later
            continue;
        }
        const std::uint64_t number = writer.handed;
        const bool last_try_of_unload = writer.stopping;
        writer.handed_since_try = false;
        writer.trying = true;
        lock.unlock();

        // The target is set only while no thread runs.
        const Outcome outcome = write_once(writer.target, job, writer.give_up_at);
        report_outcome(outcome, job);

        lock.lock();
        settle(writer, outcome, job);
        writer.trying = false;
        const bool was_failing = writer.failing;
        writer.failing = !outcome.landed;
        if (!outcome.landed) writer.next_try = monotonic_ns() + retry_interval;
        lock.unlock();
        // Outside the lock, so that a save on the render thread never waits
        // for the host's log; before the try counts as done, so that whoever
        // waits for it finds the line.
        if (!outcome.landed && !was_failing) {
            report_not_written(outcome.problem);
        } else if (outcome.landed && was_failing) {
            try {
                settings_debug("the pending save of settings.json has been written");
            } catch (...) {
            }
        }
        lock.lock();
        if (outcome.landed) {
            writer.landed = number;
        }
        writer.tried = number;
        writer.changed.notify_all();
        // An unload's one last try; a try already under way when it came counts
        // only for what it wrote.
        if (writer.stopping &&
            (last_try_of_unload || !writer.pending() || monotonic_ns() >= writer.give_up_at.load())) {
            break;
        }
    }
}

// No thread: the save numbered `writer.handed` written here and now, with
// its warning each time it fails. Comes and goes with the lock held.
void write_here(const Settings& record, std::unique_lock<Mutex>& lock) {
    const std::uint64_t number = writer.handed;
    Outcome outcome;
    outcome.problem = write_problem::out_of_memory;
    SaveJob job;
    try {
        job = job_for(writer, record);
        lock.unlock();
        outcome = write_once(settings_path(), job, writer.give_up_at);
    } catch (...) {
        // Out of memory: not saved.
    }
    report_outcome(outcome, job);
    if (!outcome.landed) report_not_written(outcome.problem);
    if (!lock.owns_lock()) lock.lock();
    settle(writer, outcome, job);
    if (outcome.landed) writer.landed = number;
    writer.tried = number;
    writer.changed.notify_all();
}

}  // namespace

void start_writer() {
    bool started = false;
    {
        std::filesystem::path target;
        try {
            target = settings_path();
        } catch (...) {
            target.clear();  // out of memory: saves are written at once
        }
        std::lock_guard<Mutex> lock(writer.mutex);
        if (writer.running) return;
        if (!target.empty()) {
            writer.target = std::move(target);
            writer.stopping = false;
            writer.handed_since_try = writer.failing = false;
            writer.tried = writer.landed = writer.handed;
            writer.give_up_at.store(never);
            writer.running = writer.thread.start(&run_writer, nullptr);
            started = writer.running;
        }
    }
    if (!started) {
        settings_warning_text(
            "The settings' writer could not be started, so each save is written at once and may hold up a frame.");
    }
}

void stop_writer() {
    {
        std::lock_guard<Mutex> lock(writer.mutex);
        if (!writer.running) return;
        writer.stopping = true;
        writer.give_up_at.store(monotonic_ns() + last_try);
        writer.changed.notify_all();
    }
    writer.thread.join();
    std::lock_guard<Mutex> lock(writer.mutex);
    writer.running = false;
    writer.stopping = false;
    writer.handed_since_try = writer.failing = false;
    writer.tried = writer.handed;
    writer.give_up_at.store(never);
}

void queue_settings_save(const Settings& record) {
    std::unique_lock<Mutex> lock(writer.mutex);
    ++writer.handed;
    if (writer.running) {
        writer.wanted = record;
        writer.handed_since_try = true;  // found at the writer's next look (look_interval)
        return;
    }
    write_here(record, lock);
}

void keep_aside_before_next_save(const std::string& name) {
    std::lock_guard<Mutex> lock(writer.mutex);
    writer.keep_aside = true;
    writer.aside = name;
}

void keep_aside_before_next_save_noexcept() noexcept {
    std::lock_guard<Mutex> lock(writer.mutex);
    writer.keep_aside = true;
    writer.aside.clear();
}

void keep_nothing_aside() noexcept {
    std::lock_guard<Mutex> lock(writer.mutex);
    writer.keep_aside = false;
}

void remember_settings_file(const FileStamp& stamp, const Settings& record) noexcept {
    std::lock_guard<Mutex> lock(writer.mutex);
    writer.on_disk_stamp = stamp;
    writer.on_disk = record;
    writer.since = record;
    writer.read_again_ready.store(false);
}

bool take_read_again(Settings& record) noexcept {
    if (!writer.read_again_ready.load(std::memory_order_acquire)) return false;
    std::lock_guard<Mutex> lock(writer.mutex);
    // Between tries only, so that no try in progress answers to the record before.
    if (!writer.read_again_ready.load() || writer.trying) return false;
    Settings taken = writer.read_again;
    apply_changes(writer.since, record, taken);  // the changes not saved yet stay
    if (writer.pending()) {
        Settings wanted = writer.read_again;
        apply_changes(writer.since, writer.wanted, wanted);
        writer.wanted = wanted;
    }
    writer.since = writer.read_again;
    writer.read_again_ready.store(false);
    record = taken;
    return true;
}

// The tests' and the benches' wait for a save (their support declares it):
// at most `limit_ms` until the newest save handed over has been tried
// (`landed` false: written or failed) or written (`landed` true).
bool wait_for_settings_writer(std::int64_t limit_ms, bool landed) {
    std::unique_lock<Mutex> lock(writer.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    return writer.changed.wait_until(
        lock, deadline, [&] { return landed ? writer.landed >= writer.handed : writer.tried >= writer.handed; });
}

}  // namespace mistveil
