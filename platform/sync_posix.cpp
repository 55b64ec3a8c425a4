#include "platform/sync.h"

namespace mistveil {

thread_local std::int32_t ThreadCount::value_ = 0;

}  // namespace mistveil
