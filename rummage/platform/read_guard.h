// Turns a read fault of a mapped file into a result instead of a crash.
#pragma once

#include <cstdint>

namespace mistveil::platform {

// The view of a mapped file whose reads a guard also answers for.
struct GuardedView {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
};

// Runs body(context) and returns true, or returns false as soon as a read of
// a mapped file faults on this thread while body runs; body is then abandoned
// where it was, so it must hold nothing that needs releasing. The faults taken:
// - on Windows, an in-page error (0xC0000006: a page of a mapped file could
//   not be read), and with a view, an access violation at an address inside
//   it (what Wine raises for a page past the end of a file cut short);
// - elsewhere, with a view, SIGBUS at an address inside it (a page past the
//   end of a file cut short); without one, body simply runs.
// Every other fault is left alone and ends the process as it would anywhere.
bool run_with_read_guard(void (*body)(void*), void* context, GuardedView view = {});

}  // namespace mistveil::platform
