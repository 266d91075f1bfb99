// The update check against md5sum over the same installed files, and the frames it leaves to the
// launch page.
//
// The check is a whole resource-update run against a loopback content server whose list matches
// the installed files: it downloads the list, reads it, looks up and hashes every listed file and
// reports that nothing is new. Its peer hashes the same files with md5sum, started through xargs
// on the file names, so both do the same reads from the same warm page cache. Rounds alternate
// (peer, check, peer, check, ...) and the median round of each is reported; the ratios are the
// peer's time over ours (above 1 we are faster).
//
// 1. 10,000 files of 10 KiB:
//    - on one core (the whole process and the peer pinned to it): one md5sum (xargs -0 md5sum, in
//      batches as long as a command line allows). Target >= 0.9x.
//    - on N cores, N being the worker threads the check uses (one per core, at most Loom's limit
//      of eight): the files split over N md5sum processes (xargs -P N -n FILES/N), both pinned to
//      the same N cores. Target >= 0.8x.
//    - on every core, when there are more than N: the peer on all of them, for information.
// 2. 100,000 files of 10 KiB: the same N-core line, and the longest frame of the frame loop
//    during a check on the real clock at 60 frames a second (the median over three checks of each
//    check's longest; target <= 50 ms). A frame that waits for the workers counts as one frame.
//
// Needs md5sum and xargs, and 1.1 GB of temp space; about a minute.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchCpu.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/UpdaterBench.h"
#include "engine/core/Engine.h"
#include "hub/core/Loom.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/FileDigests.h"
#include "hub/update/WorkerJobs.h"
#include "engine/thread/ThreadPool.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr size_t kFileBytes = 10 << 10;
constexpr int kRounds = 7;
constexpr int kLargeRounds = 5;
constexpr int kFrameRuns = 3;
constexpr double kFrameTargetMs = 50;

// An installed app: `count` listed files under `data`, the local list equal to the server's, and
// the file names (relative to `data`, NUL-separated) for the peer.
struct Tree {
    fs::path data;
    fs::path names;
    std::string list;
    int count = 0;
};

Tree MakeTree(const fs::path& dir, int count) {
    Tree tree{dir / "data", dir / "names", {}, count};
    std::mt19937_64 random(static_cast<uint64_t>(count));
    std::string bytes(kFileBytes, '\0');
    std::string names;
    for (int i = 0; i < count; ++i) {
        for (size_t j = 0; j + 8 <= bytes.size(); j += 8) {
            uint64_t v = random();
            std::memcpy(&bytes[j], &v, 8);
        }
        const std::string path = "mainapp/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bundle";
        if (i % 100 == 0) fs::create_directories((tree.data / path).parent_path());
        std::ofstream(tree.data / path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        tree.list += path + "|" + hub::Md5OfText(bytes) + "\n";
        names += path;
        names += '\0';
    }
    std::ofstream(tree.data / "mainapp.txt", std::ios::binary) << tree.list;
    std::ofstream(tree.names, std::ios::binary) << names;
    return tree;
}

// Runs one update check to its end on the engine as it is; false when it did not report
// "nothing new".
bool RunCheck() {
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    bool noUpdate = false, ended = false;
    updater->ClearCallbacks();
    updater->OnNoUpdate = [&] { noUpdate = ended = true; };
    updater->OnComplete = [&](const std::string&) { ended = true; };
    updater->OnFail = [&](const std::string&) { ended = true; };
    updater->UpdateGame("mainapp", -1);
    auto& engine = engine::Engine::Instance();
    while (!ended) engine.Step();
    return noUpdate;
}

double TimedCheck() {
    auto start = Clock::now();
    return RunCheck() ? bench::SecondsSince(start) : -1;
}

double TimedCommand(const std::string& command) {
    auto start = Clock::now();
    return std::system(command.c_str()) == 0 ? bench::SecondsSince(start) : -1;
}

// md5sum over every file of `tree`, split over `processes` md5sum processes (0: as few as the
// command line allows).
std::string Md5sum(const Tree& tree, int processes) {
    std::string split;
    if (processes > 0)
        split = " -P " + std::to_string(processes) + " -n " + std::to_string((tree.count + processes - 1) / processes);
    return "cd '" + tree.data.string() + "' && xargs -0" + split + " md5sum < '" + tree.names.string() + "' > /dev/null";
}

struct Medians {
    double peer = -1, ours = -1;
    bool ok() const { return peer > 0 && ours > 0; }
    double ratio() const { return peer / ours; }
};

// Alternating rounds of the peer and the check with the whole process on `cores`, after one
// warm-up round of each.
Medians Alternate(const cpu_set_t& cores, const std::string& peer, int rounds) {
    const cpu_set_t all = bench::ProcessCpus();
    bench::PinProcess(cores);
    std::vector<double> peers, ours;
    bool ok = TimedCommand(peer) > 0 && TimedCheck() > 0;
    for (int round = 0; round < rounds && ok; ++round) {
        peers.push_back(TimedCommand(peer));
        ours.push_back(TimedCheck());
        ok = peers.back() > 0 && ours.back() > 0;
    }
    bench::PinProcess(all);
    if (!ok) return {};
    return {bench::Median(peers), bench::Median(ours)};
}

// The start of every frame while `recording`.
std::atomic<bool> recording{false};
std::mutex startsLock;
std::vector<Clock::time_point> frameStarts;

// The longest time from one frame's start to the next during one check on the real clock.
double LongestFrameMs() {
    engine::Engine::Reset(engine::ClockKind::Real);
    {
        std::lock_guard lock(startsLock);
        frameStarts.clear();
    }
    recording = true;
    const bool ok = RunCheck();
    recording = false;
    engine::Engine::Reset(engine::ClockKind::Virtual);
    if (!ok) return -1;
    std::lock_guard lock(startsLock);
    double longest = 0;
    for (size_t i = 1; i < frameStarts.size(); ++i)
        longest = std::max(longest, std::chrono::duration<double, std::milli>(frameStarts[i] - frameStarts[i - 1]).count());
    return longest;
}

void PrintLine(const char* what, const std::string& peer, const Medians& m, const char* target) {
    std::printf("  %-10s %-26s %8.1f ms   check %8.1f ms   ratio %.2fx %s\n", what, peer.c_str(), m.peer * 1e3,
                m.ours * 1e3, m.ratio(), target);
}

} // namespace

int main() {
    if (std::system("command -v md5sum >/dev/null && command -v xargs >/dev/null") != 0) {
        std::fprintf(stderr, "update_check_bench: needs md5sum and xargs\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("hubkit-check-bench-" + std::to_string(getpid()));
    engine::Engine::AddFrameStartHook([] {
        if (!recording) return;
        std::lock_guard lock(startsLock);
        frameStarts.push_back(Clock::now());
    });

    // The process's pool takes its size from the cores the process may use when it is first
    // used; made while the process is pinned to fewer, it would keep that size for every later
    // round. It is made here, on every core.
    engine::ThreadPool::Shared();
    std::printf("update check: writing 10,000 and 100,000 files of %zu KiB under %s\n", kFileBytes >> 10, dir.c_str());
    Tree small = MakeTree(dir / "small", 10'000);
    Tree large = MakeTree(dir / "large", 100'000);

    // The content server: the list of the tree being checked, and the description its probe
    // looks for.
    httplib::Server server;
    const Tree* served = &small;
    const std::string folder = "/android/production/1/";
    server.Get(folder + "mainapp.zip.txt", [](const httplib::Request&, httplib::Response& r) { r.set_content("x|1", "text/plain"); });
    server.Get(folder + "mainapp.txt", [&](const httplib::Request&, httplib::Response& r) { r.set_content(served->list, "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    const cpu_set_t all = bench::ProcessCpus();
    const int cores = CPU_COUNT(&all);
    const int workers = std::min<int>(static_cast<int>(hub::UsableCores()), hub::Loom::maxThreads);
    const cpu_set_t one = bench::FirstCpus(all, 1), some = bench::FirstCpus(all, workers);
    const std::string n = std::to_string(workers);

    bench::SetUpUpdater(small.data, base);
    Medians oneCore = Alternate(one, Md5sum(small, 0), kRounds);
    Medians nCores = Alternate(some, Md5sum(small, workers), kRounds);
    Medians allCores;
    if (cores > workers) allCores = Alternate(all, Md5sum(small, cores), kRounds);

    hub::SQLite::Instance().CloseDB();
    served = &large;
    bench::SetUpUpdater(large.data, base);
    Medians largeN = Alternate(some, Md5sum(large, workers), kLargeRounds);
    std::vector<double> frames;
    for (int run = 0; run < kFrameRuns; ++run) frames.push_back(LongestFrameMs());

    bench::TearDownUpdater(server, serving, dir);
    const bool framesOk = std::find(frames.begin(), frames.end(), -1.0) == frames.end();
    if (!oneCore.ok() || !nCores.ok() || (cores > workers && !allCores.ok()) || !largeN.ok() || !framesOk) {
        std::fprintf(stderr, "update_check_bench: a check or md5sum failed\n");
        return 1;
    }

    std::printf("update check vs md5sum, 10,000 files of 10 KiB (%.1f MB), medians of %d alternating rounds\n",
                10'000 * kFileBytes / 1e6, kRounds);
    PrintLine("1 core", "md5sum", oneCore, "(target >= 0.9x)");
    PrintLine((n + " cores").c_str(), "xargs -P " + n + " md5sum", nCores, "(target >= 0.8x)");
    if (cores > workers)
        PrintLine((std::to_string(cores) + " cores").c_str(), "xargs -P " + std::to_string(cores) + " md5sum", allCores,
                  ("(the check uses " + n + " workers; for information)").c_str());
    std::printf("update check, 100,000 files of 10 KiB (%.1f GB), medians of %d alternating rounds\n",
                100'000 * kFileBytes / 1e9, kLargeRounds);
    PrintLine((n + " cores").c_str(), "xargs -P " + n + " md5sum", largeN, "");
    std::printf("  longest frame during a check (real clock, 60 Hz): %.1f ms, median of %d checks (each: ", bench::Median(frames),
                kFrameRuns);
    for (size_t i = 0; i < frames.size(); ++i) std::printf("%s%.1f", i ? ", " : "", frames[i]);
    std::printf(" ms) (target <= %.0f ms)\n", kFrameTargetMs);
    bench::PrintPeakRss();
    bench::TableLine("update-check-10000-files-one-core", "update check, 10,000 files, one core", "md5sum",
                     bench::Figure("%.2fx", oneCore.ratio()), ">= 0.9x");
    bench::TableLine("update-check-10000-files", "update check, 10,000 files, " + n + " cores",
                     "xargs -P " + n + " md5sum", bench::Figure("%.2fx", nCores.ratio()), ">= 0.8x");
    bench::TableLine("update-check-100000-files", "update check, 100,000 files, " + n + " cores",
                     "xargs -P " + n + " md5sum", bench::Figure("%.2fx", largeN.ratio()), "information");
    bench::TableLine("update-check-longest-frame", "longest frame during a check, 60 Hz", "-",
                     bench::Figure("%.1f ms", bench::Median(frames)), "<= 50 ms");
    return 0;
}
