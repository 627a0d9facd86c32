#pragma once

// What a whole-program measurement reads of its own process.

#include <ctime>
#include <fstream>
#include <string>

namespace bench {

/// CPU seconds of the given clock (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID).
inline double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

/// A memory line of /proc/self/status in MB ("VmRSS:", "VmHWM:"); 0 when absent.
inline double statusMb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0.0;
}

}  // namespace bench
