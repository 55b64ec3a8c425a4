#include "depth_hiding/memory_query.h"

namespace mistveil {

namespace {

// Made at DLL load rather than on first use (no guarded local static in the DLL).
MemoryQuery query = platform_memory_query();

MemoryQuery& current_query() { return query; }

}  // namespace

const MemoryQuery& memory_query() { return current_query(); }

void set_memory_query(const MemoryQuery& query) { current_query() = query; }

}  // namespace mistveil
