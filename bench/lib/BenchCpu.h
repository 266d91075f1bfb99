#pragma once

// Pinning a whole benchmark process to a set of cores, for lines that compare with a peer on one
// core or on N: every thread the process already has (worker pools, servers) is moved, and threads
// made later inherit the set from the thread that makes them, as do child processes.

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace bench {

// The cores the process may run on now.
inline cpu_set_t ProcessCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

// The first `count` cores of `from`.
inline cpu_set_t FirstCpus(const cpu_set_t& from, int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &from)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    return set;
}

// Moves every thread of this process to `set`.
inline void PinProcess(const cpu_set_t& set) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        sched_setaffinity(0, sizeof set, &set);
        return;
    }
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        sched_setaffinity(static_cast<pid_t>(std::atoi(task->d_name)), sizeof set, &set);
    }
    closedir(tasks);
}

} // namespace bench
