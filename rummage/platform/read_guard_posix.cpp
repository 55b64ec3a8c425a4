#include "rummage/platform/read_guard.h"

namespace mistveil::platform {

bool run_with_read_guard(void (*body)(void*), void* context) {
    body(context);
    return true;
}

}  // namespace mistveil::platform
