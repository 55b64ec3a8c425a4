#include "depth_hiding/memory_query.h"

namespace mistveil {

namespace {

MemoryQuery& current_query() {
    static MemoryQuery query = platform_memory_query();
    return query;
}

}  // namespace

const MemoryQuery& memory_query() { return current_query(); }

void set_memory_query(const MemoryQuery& query) { current_query() = query; }

}  // namespace mistveil
