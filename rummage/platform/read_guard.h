// Turns a read fault of a mapped file into a result instead of a crash.
#pragma once

namespace mistveil::platform {

// Runs body(context) and returns true, or returns false as soon as a page of
// a mapped file cannot be read (in-page error, 0xC0000006) on this thread
// while body runs; body is then abandoned where it was, so it must hold
// nothing that needs releasing. Other faults are not caught.
// Off Windows there are no structured exceptions: body simply runs, and a
// fault there ends the process as it would anywhere else.
bool run_with_read_guard(void (*body)(void*), void* context);

}  // namespace mistveil::platform
