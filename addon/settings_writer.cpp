#include "addon/settings_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "addon/addon.h"
#include "addon/user_settings.h"
#include "addon/settings_file.h"
#include "platform/sync.h"

namespace mistveil {

namespace {

constexpr std::int64_t ms = 1'000'000;  // in ns
// A failed save is tried again this long after its last try.
constexpr std::int64_t retry_interval = 1000 * ms;
// At unload, how long the last try of a pending save may take.
constexpr std::int64_t last_try = 500 * ms;
constexpr std::int64_t never = INT64_MAX;

constexpr const char* not_written = "settings.json could not be written.";

struct Writer {
    Mutex mutex;
    ConditionVariable changed;
    Thread thread;
    bool running = false;      // the thread runs; otherwise saves are written at once
    bool stopping = false;     // an unload waits for the last try
    Settings wanted{};         // the newest record handed over
    bool fresh = false;        // `wanted` came after the last try began
    std::uint64_t handed = 0;  // saves handed over, numbered from 1
    std::uint64_t tried = 0;   // the newest of them that has been tried
    std::uint64_t landed = 0;  // the newest of them that has been written
    // While the thread runs: `wanted` is not written yet.
    bool pending() const { return landed < handed; }
    bool failing = false;  // the last try failed: its warning is out
    std::int64_t next_try = never;
    std::filesystem::path target;  // settings.json, while the thread runs
    bool keep_aside = false;       // move settings.json aside before the next save replaces it
    std::string aside;             // to this name (empty: the first free one)
    GiveUpAt give_up_at{never};
};

Writer writer;

struct Outcome {
    bool landed = false;
    bool kept = false;  // the file to keep aside is kept, or was gone
    std::string kept_as;
};

// One save: the file to keep is moved aside first, then the record replaces
// settings.json. Runs without the lock.
Outcome write_once(const std::filesystem::path& target, const Settings& record, bool keep_aside,
                   const std::string& announced, const GiveUpAt& give_up_at) noexcept {
    Outcome outcome;
    try {
        std::string aside = announced;
        // Made again on each save, in case it has gone.
        std::error_code ignored;
        if (target.has_parent_path()) {
            std::filesystem::create_directories(target.parent_path(), ignored);
        }
        const std::string text = settings_to_json(record);
        if (keep_aside) {
            const FileStep kept = keep_file_aside(target, aside, give_up_at);
            if (kept != FileStep::done && kept != FileStep::missing) {
                return outcome;
            }
            outcome.kept = true;
            if (kept == FileStep::done) {
                outcome.kept_as = aside;
            }
        }
        outcome.landed = replace_file_with_text(target, text, give_up_at);
    } catch (...) {
        // Out of memory: not saved; the previous file is whole (see replace_file_with_text).
    }
    return outcome;
}

void report_kept(const Outcome& outcome, const std::string& announced) noexcept {
    if (!outcome.kept_as.empty() && outcome.kept_as != announced) {
        try {
            log_warning("settings.json was kept as " + outcome.kept_as + ".");
        } catch (...) {
        }
    }
}

std::int64_t wake_at(const Writer& w) {
    if (w.stopping || w.fresh) return monotonic_ns();
    // A wait is bounded on every platform: an hour when nothing is pending.
    return w.pending() ? w.next_try : monotonic_ns() + 3600 * 1000 * ms;
}

void run_writer(void*) {
    std::unique_lock<Mutex> lock(writer.mutex);
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::nanoseconds(std::max<std::int64_t>(0, wake_at(writer) - monotonic_ns()));
        writer.changed.wait_until(lock, deadline, [] {
            return writer.stopping || writer.fresh || (writer.pending() && monotonic_ns() >= writer.next_try);
        });
        if (!writer.pending()) {
            if (writer.stopping) break;
            continue;
        }
        if (!writer.stopping && !writer.fresh && monotonic_ns() < writer.next_try) continue;
        Settings record;
        std::string aside;
        try {
            record = writer.wanted;
            if (writer.keep_aside) aside = writer.aside;
        } catch (...) {
            if (writer.stopping) break;
            writer.next_try = monotonic_ns() + retry_interval;  // out of memory: later
            continue;
        }
        const std::uint64_t number = writer.handed;
        const bool keep_aside = writer.keep_aside;
        const bool last_try_of_unload = writer.stopping;
        writer.fresh = false;
        lock.unlock();

        // The target is set only while no thread runs.
        const Outcome outcome = write_once(writer.target, record, keep_aside, aside, writer.give_up_at);
        report_kept(outcome, aside);

        lock.lock();
        if (outcome.kept) writer.keep_aside = false;
        const bool was_failing = writer.failing;
        writer.failing = !outcome.landed;
        if (!outcome.landed) writer.next_try = monotonic_ns() + retry_interval;
        lock.unlock();
        // Outside the lock, so that a save on the render thread never waits
        // for the host's log; before the try counts as done, so that whoever
        // waits for it finds the line.
        if (!outcome.landed && !was_failing) {
            log_warning_text(not_written);
        } else if (outcome.landed && was_failing) {
            try {
                log_debug("the pending save of settings.json has been written");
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

}  // namespace

void start_settings_writer() {
    std::filesystem::path target;
    try {
        target = settings_path();
    } catch (...) {
        return;  // out of memory: saves are written at once
    }
    std::lock_guard<Mutex> lock(writer.mutex);
    if (writer.running) return;
    writer.target = std::move(target);
    writer.stopping = false;
    writer.fresh = writer.failing = false;
    writer.tried = writer.landed = writer.handed;
    writer.give_up_at.store(never);
    writer.running = writer.thread.start(&run_writer, nullptr);
}

void stop_settings_writer() {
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
    writer.fresh = writer.failing = false;
    writer.tried = writer.handed;
    writer.give_up_at.store(never);
}

void queue_settings_save(const Settings& record) {
    std::unique_lock<Mutex> lock(writer.mutex);
    ++writer.handed;
    const std::uint64_t number = writer.handed;
    Outcome outcome;
    std::string aside;
    try {
        if (writer.running) {
            writer.wanted = record;
            writer.fresh = true;
            writer.changed.notify_all();
            return;
        }
        // No thread: written here and now, with its warning each time it fails.
        const bool keep_aside = writer.keep_aside;
        aside = keep_aside ? writer.aside : std::string();
        lock.unlock();
        outcome = write_once(settings_path(), record, keep_aside, aside, writer.give_up_at);
    } catch (...) {
        // Out of memory: not saved.
    }
    report_kept(outcome, aside);
    if (!outcome.landed) log_warning_text(not_written);
    if (!lock.owns_lock()) lock.lock();
    if (outcome.kept) writer.keep_aside = false;
    if (outcome.landed) writer.landed = number;
    writer.tried = number;
    writer.changed.notify_all();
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

bool wait_for_settings_writer(std::int64_t limit_ms, bool landed) {
    std::unique_lock<Mutex> lock(writer.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    return writer.changed.wait_until(
        lock, deadline, [&] { return landed ? writer.landed >= writer.handed : writer.tried >= writer.handed; });
}

}  // namespace mistveil
