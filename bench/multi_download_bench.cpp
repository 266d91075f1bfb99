// Downloads one file from a loopback HTTP server as 4 ranged blocks at once with MultiWebrequest
// and with aria2c -x4 -s4, alternating rounds, and prints the median throughput of each and
// their ratio. Both write the whole file to disk; the output is deleted between rounds, outside
// the timed part. Without aria2c only our numbers are printed.
//
//   multi_download_bench URL OUTPUT_DIR SIZE [ROUNDS]

#include "bench/lib/DownloadBench.h"
#include "engine/core/Engine.h"
#include "engine/platform/Log.h"
#include "hub/net/MultiWebrequest.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL OUTPUT_DIR SIZE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string dir = argv[2];
    const std::string out = dir + "/multi.out";
    const uint64_t size = std::strtoull(argv[3], nullptr, 10);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    constexpr int kBlocks = 4;

    engine::Log::SetStderrLevel(engine::LogType::Warning);
    engine::Engine::Reset(engine::ClockKind::Real);

    bool havePeer = bench::TimePeer({"aria2c", "--version"}) >= 0;
    if (!havePeer) std::fprintf(stderr, "aria2c is not installed; the peer comparison is skipped\n");

    std::vector<double> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        if (havePeer) {
            // No preallocation, as ours writes the blocks into an empty file.
            double seconds = bench::TimePeer({"aria2c", "-x4", "-s4", "--file-allocation=none", "--allow-overwrite=true",
                                              "--auto-file-renaming=false", "--quiet=true", "--summary-interval=0",
                                              "-d", dir, "-o", "multi.out", url});
            if (seconds < 0 || bench::FileSize(out) != size)
                std::fprintf(stderr, "aria2c failed in round %d\n", round + 1);
            else
                peer.push_back(seconds);
            bench::Remove(out);
            bench::Remove(out + ".aria2");
        }

        hub::MultiWebrequest request(url, out, static_cast<int64_t>(size), kBlocks);
        double seconds = bench::TimeDownload(request);
        if (request.IsError() || bench::FileSize(out) != size) {
            std::fprintf(stderr, "MultiWebrequest failed\n");
            return 1;
        }
        ours.push_back(seconds);
        bench::Remove(out);
    }

    double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    double oursRate = bench::MiBPerSecond(size, bench::Median(ours));
    std::printf("ranged download of %.0f MiB in %d blocks, median of %d rounds\n", mib, kBlocks, rounds);
    std::printf("  MultiWebrequest      %8.1f MiB/s  (%.3f s)\n", oursRate, bench::Median(ours));
    if (!peer.empty()) {
        double peerRate = bench::MiBPerSecond(size, bench::Median(peer));
        std::printf("  aria2c -x4 -s4       %8.1f MiB/s  (%.3f s)\n", peerRate, bench::Median(peer));
        std::printf("  throughput ratio (ours / aria2c): %.2fx (target >= 1.00x)\n", oursRate / peerRate);
    }
    std::printf("  peak RSS of the download process: %.1f MiB\n", bench::PeakRssMiB());
    return 0;
}
