#pragma once
// This test process's resident memory, for tests that bound what the
// service running inside it holds.
#include <cstring>
#include <fstream>
#include <string>

namespace testing_memory {

// Resident memory of this process (current, or the peak since the last reset) in MiB.
inline long resident_mib(const char* which) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(which, 0) == 0) return std::stol(line.substr(std::strlen(which))) / 1024;
    return -1;
}

// Starts the peak (VmHWM) afresh from the current resident memory.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace testing_memory
