/*
 * Reads and sets CPU affinity through the Linux scheduler calls, with a fixed-size cpu_set_t as
 * the mask both ways.
 */
#include <pthread.h>
#include <sched.h>

#include "bench/support/cores.h"

namespace mistveil::bench {

std::vector<int> allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    // Pid 0 means the calling thread, so after a successful pin_to_core this list holds just that
    // core.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set)) cores.push_back(core);
    return cores;
}

bool pin_to_core(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::string build_label() { return "native build"; }

}  // namespace mistveil::bench
