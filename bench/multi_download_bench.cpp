// Downloads one file from a loopback HTTP server as 4 ranged blocks at once with MultiWebrequest,
// and against it with its fair peers: four `curl -r A-B` processes started together, each writing
// its range into a part file of its own, then one concatenation (bench/lib/RangedPeer.h); and
// aria2c -x4 -s4 when it is installed. Rounds alternate (each runs every side once, in
// an order that turns from round to round); every figure is the median over the rounds, and the ratio is also given as the median of the
// rounds' own ratios, which holds when the machine's speed drifts. Every run writes the whole file
// into a file created empty; between runs the output is deleted and the disk synced, outside the
// timed part, so no run pays for the previous one's writeback.
//
//   multi_download_bench URL OUTPUT_DIR SIZE [ROUNDS]
//   multi_download_bench --once ours|curls|aria2c URL OUTPUT_DIR SIZE
//
// --once makes one download of one side and prints its time, so each side can be timed from
// outside as a whole process (the output is deleted afterwards).

#include "bench/lib/BenchTable.h"
#include "bench/lib/DownloadBench.h"
#include "bench/lib/RangedPeer.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "hub/net/MultiWebrequest.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Clean(const std::string& out) {
    bench::Remove(out);
    bench::Remove(out + ".aria2");
    ::sync();
}

void PrintLine(const char* name, uint64_t size, const std::vector<double>& seconds) {
    std::printf("  %-34s %8.1f MiB/s  (%.3f s)\n", name, bench::MiBPerSecond(size, bench::Median(seconds)),
                bench::Median(seconds));
}

// Ours against a peer: the ratio of the median throughputs and the median of the rounds' ratios,
// and its table line.
void PrintRatio(const char* peer, const std::vector<double>& ours, const std::vector<double>& theirs,
                const char* goal, const char* row) {
    std::vector<double> pairs;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) pairs.push_back(theirs[i] / ours[i]);
    const double ratio = bench::Median(theirs) / bench::Median(ours);
    std::printf("  throughput ratio (ours / %s): %.2fx, median of the rounds' ratios %.2fx (target %s)\n", peer, ratio,
                bench::Median(pairs), goal);
    bench::TableLine(row, "MultiWebrequest, 1 GiB in 4 blocks", peer, bench::Figure("%.2fx", ratio), goal);
}

double TimeOurs(const std::string& url, const std::string& out, uint64_t size, int blocks) {
    hub::MultiWebrequest request(url, out, static_cast<int64_t>(size), blocks);
    double seconds = bench::TimeDownload(request);
    return request.IsError() || bench::FileSize(out) != size ? -1 : seconds;
}

double TimeAria(const std::string& url, const std::string& dir) {
    // No preallocation, as ours writes the blocks into an empty file.
    return bench::TimePeer({"aria2c", "-x4", "-s4", "--file-allocation=none", "--allow-overwrite=true",
                            "--auto-file-renaming=false", "--quiet=true", "--summary-interval=0", "-d", dir, "-o",
                            "multi.out", url});
}

// One download of one side, for timing from outside.
int Once(const std::string& side, const std::string& url, const std::string& dir, uint64_t size, int blocks) {
    const std::string out = dir + "/multi.out";
    double seconds = -1;
    if (side == "ours") {
        engine::Log::SetStderrLevel(engine::LogType::Warning);
        engine::Engine::Reset(engine::ClockKind::Real);
        seconds = TimeOurs(url, out, size, blocks);
    } else if (side == "curls") {
        seconds = bench::TimeRangedCurls(url, out, size, blocks);
    } else if (side == "aria2c") {
        seconds = TimeAria(url, dir);
    } else {
        std::fprintf(stderr, "--once takes ours, curls or aria2c\n");
        return 2;
    }
    bool whole = bench::FileSize(out) == size;
    Clean(out);
    if (seconds < 0 || !whole) {
        std::fprintf(stderr, "%s failed\n", side.c_str());
        return 1;
    }
    std::printf("%s: %.3f s\n", side.c_str(), seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--once")
        return Once(argv[2], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10), 4);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL OUTPUT_DIR SIZE [ROUNDS]\n       %s --once ours|curls|aria2c URL OUTPUT_DIR SIZE\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string dir = argv[2];
    const std::string out = dir + "/multi.out";
    const uint64_t size = std::strtoull(argv[3], nullptr, 10);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    constexpr int kBlocks = 4;

    engine::Log::SetStderrLevel(engine::LogType::Warning);
    engine::Engine::Reset(engine::ClockKind::Real);

    const bool haveCurl = bench::TimePeer({"curl", "--version"}) >= 0;
    const bool haveAria = bench::TimePeer({"aria2c", "--version"}) >= 0;
    if (!haveCurl) std::fprintf(stderr, "curl is not installed; the ranged curls are skipped\n");
    if (!haveAria) std::fprintf(stderr, "aria2c is not installed; its line is skipped\n");

    std::vector<double> ours, curls, aria;
    Clean(out);
    // Each round runs the sides in another order (ours first in one round, second in the next,
    // ...), so none always follows the same one and inherits what it left the disk to do.
    enum Side { Curls, Ours, Aria };
    std::vector<Side> order = {Ours};
    if (haveCurl) order.insert(order.begin(), Curls);
    if (haveAria) order.push_back(Aria);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < order.size(); ++k) {
            Side side = order[(k + static_cast<size_t>(round)) % order.size()];
            if (side == Ours) {
                double seconds = TimeOurs(url, out, size, kBlocks);
                if (seconds < 0) {
                    std::fprintf(stderr, "MultiWebrequest failed\n");
                    return 1;
                }
                ours.push_back(seconds);
            } else {
                double seconds = side == Curls ? bench::TimeRangedCurls(url, out, size, kBlocks) : TimeAria(url, dir);
                if (seconds < 0 || bench::FileSize(out) != size)
                    std::fprintf(stderr, "%s failed in round %d\n", side == Curls ? "the ranged curls" : "aria2c",
                                 round + 1);
                else
                    (side == Curls ? curls : aria).push_back(seconds);
            }
            Clean(out);
        }
    }

    double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("ranged download of %.0f MiB in %d blocks, median of %d alternating rounds\n", mib, kBlocks, rounds);
    PrintLine("MultiWebrequest", size, ours);
    if (curls.size() == ours.size()) {
        PrintLine("4 x curl -r A-B, parts, then cat", size, curls);
        PrintRatio("4 curl -r into parts, concatenated", ours, curls, ">= 1.0x", "ranged-download-1gib-curls");
    }
    if (aria.size() == ours.size()) {
        PrintLine("aria2c -x4 -s4", size, aria);
        PrintRatio("aria2c -x4 -s4", ours, aria, "information", "ranged-download-1gib-aria2c");
    }
    std::printf("  peak RSS of the download process: %.1f MiB\n", bench::PeakRssMiB());
    return 0;
}
