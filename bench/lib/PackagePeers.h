#pragma once

// The parallel peers of the package benchmarks: the same unpacking split over as many `unzip`
// processes as the extractor uses threads, each with a disjoint set of the package's entries of
// about the same uncompressed size, and one core for a like-for-like round.

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// How many threads ZipExtractor unpacks a large package with on this machine.
inline unsigned ExtractorThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// The files of a package split into lists for parallel unzips, and the folders they need.
struct EntrySplit {
    std::vector<std::filesystem::path> lists;
    std::filesystem::path folders;
    bool empty() const { return lists.empty(); }
};

// Splits the files of `package` into `parts` lists of about the same uncompressed size (largest
// first, each to the lightest list) and writes them to `dir`/entries<i>.txt, one name a line, and
// the folders that hold them to `dir`/folders.txt. Empty when the package cannot be read.
inline EntrySplit SplitEntries(const std::filesystem::path& package, unsigned parts, const std::filesystem::path& dir) {
    // zipinfo's short form, a line a file: mode, version, system, size, type, method, date, time,
    // name; folders (mode "d...") are made by unzip itself.
    std::vector<std::pair<uint64_t, std::string>> entries;
    std::FILE* listing = popen(("unzip -Z -s '" + package.string() + "'").c_str(), "r");
    if (!listing) return {};
    char line[4096];
    while (std::fgets(line, sizeof line, listing)) {
        std::istringstream fields(line);
        std::string mode, version, system, type, method, date, time, name;
        uint64_t size = 0;
        if (!(fields >> mode >> version >> system >> size >> type >> method >> date >> time >> name)) continue;
        if (mode.size() == 10 && mode[0] != 'd' && name.back() != '/') entries.emplace_back(size, name);
    }
    if (pclose(listing) != 0 || entries.empty()) return {};
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<uint64_t> load(parts, 0);
    std::vector<std::vector<std::string>> lists(parts);
    for (const auto& [size, name] : entries) {
        size_t lightest = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[lightest] += size;
        lists[lightest].push_back(name);
    }
    EntrySplit split;
    for (unsigned i = 0; i < parts; ++i) {
        split.lists.push_back(dir / ("entries" + std::to_string(i) + ".txt"));
        std::ofstream out(split.lists.back());
        for (const auto& name : lists[i]) out << name << '\n';
    }
    std::set<std::string> folders;
    for (const auto& entry : entries)
        for (auto slash = entry.second.rfind('/'); slash != std::string::npos && slash > 0;
             slash = entry.second.rfind('/', slash - 1))
            folders.insert(entry.second.substr(0, slash));
    split.folders = dir / "folders.txt";
    std::ofstream out(split.folders);
    for (const auto& folder : folders) out << folder << '\n';
    return split;
}

// A shell command (for std::system) that unpacks `package` into `into` with one `unzip` process
// per list, all at once, and fails when any of them fails. Entry names are taken as unzip
// patterns, which the benchmarks' plain names match only themselves.
inline std::string ParallelUnzipCommand(const std::filesystem::path& package, const EntrySplit& split,
                                        const std::filesystem::path& into) {
    // The folders are made first: unzip refuses a folder that another one made meanwhile.
    const std::string target = "'" + into.string() + "'";
    std::string command = "mkdir -p " + target + " && (cd " + target + " && xargs -a '" + split.folders.string() +
                          "' mkdir -p) || exit 1; fail=0; pids=; ";
    for (const auto& list : split.lists)
        command += "xargs -a '" + list.string() + "' unzip -q -o '" + package.string() + "' -d '" + into.string() +
                   "' & pids=\"$pids $!\"; ";
    command += "for p in $pids; do wait $p || fail=1; done; exit $fail";
    // A subshell, so that its exit ends only itself when more commands follow.
    return "(" + command + ")";
}

// A shell command that flushes every file under `folder` to storage with `parts` processes of
// `sync --data` (fdatasync per file), then its folders (fsync): what a durable unpacking adds.
inline std::string FlushTreeCommand(const std::filesystem::path& folder, unsigned parts) {
    const std::string quoted = "'" + folder.string() + "'";
    return "find " + quoted + " -type f -print0 | xargs -0 -P " + std::to_string(parts) +
           " -n 64 sync --data && find " + quoted + " -type d -print0 | xargs -0 -P " + std::to_string(parts) +
           " -n 64 sync";
}

// Pins every thread of this process, and so what it starts from now on (threads and child
// processes), to the first processor it may use; with `pin` false, gives them all back.
inline void PinToOneCore(bool pin) {
    static cpu_set_t all;
    static bool saved = false;
    if (!saved) {
        sched_getaffinity(0, sizeof all, &all);
        saved = true;
    }
    cpu_set_t set = all;
    if (pin) {
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &set);
                break;
            }
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set);
}

} // namespace bench
