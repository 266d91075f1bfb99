// Streams one file from a loopback HTTP server into a file with SingleStreamingWebRequest and
// with curl, alternating rounds so that drift of the machine hits both alike, and prints the
// median throughput of each, their ratio and the peak memory of this process, which runs only
// our downloads (curl runs as a child). Both write the whole file to disk; the output is deleted
// between rounds, outside the timed part.
//
//   stream_download_bench URL OUTPUT_DIR SIZE [ROUNDS]
//
// bench/transport_bench.sh serves the file with nginx and runs this for two sizes, so the peak
// memory can be compared across them.

#include "bench/lib/BenchTable.h"
#include "bench/lib/DownloadBench.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "hub/net/SingleStreamingWebRequest.h"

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
    const std::string out = std::string(argv[2]) + "/stream.out";
    const uint64_t size = std::strtoull(argv[3], nullptr, 10);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

    engine::Log::SetStderrLevel(engine::LogType::Warning);
    engine::Engine::Reset(engine::ClockKind::Real);

    std::vector<double> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        double curl = bench::TimePeer({"curl", "-s", "-S", "-f", "-o", out, url});
        if (curl < 0 || bench::FileSize(out) != size) {
            std::fprintf(stderr, "curl failed; the peer is left out\n");
        } else {
            peer.push_back(curl);
        }
        bench::Remove(out);

        hub::SingleStreamingWebRequest request(url, out, static_cast<int64_t>(size));
        double seconds = bench::TimeDownload(request);
        if (request.IsError() || bench::FileSize(out) != size) {
            std::fprintf(stderr, "SingleStreamingWebRequest failed (%llu of %llu bytes)\n",
                         static_cast<unsigned long long>(bench::FileSize(out)), static_cast<unsigned long long>(size));
            return 1;
        }
        ours.push_back(seconds);
        bench::Remove(out);
    }

    double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    double oursRate = bench::MiBPerSecond(size, bench::Median(ours));
    std::printf("stream download of %.0f MiB, median of %d rounds\n", mib, rounds);
    std::printf("  SingleStreamingWebRequest  %8.1f MiB/s  (%.3f s)\n", oursRate, bench::Median(ours));
    if (!peer.empty()) {
        double peerRate = bench::MiBPerSecond(size, bench::Median(peer));
        std::printf("  curl                       %8.1f MiB/s  (%.3f s)\n", peerRate, bench::Median(peer));
        std::printf("  throughput ratio (ours / curl): %.2fx (target >= 0.90x)\n", oursRate / peerRate);
        bench::TableLine("stream-download-" + bench::Figure("%.0fmib", mib), "SingleStreamingWebRequest, " +
                         bench::Figure("%.0f MiB", mib), "curl", bench::Figure("%.2fx", oursRate / peerRate), ">= 0.9x");
    }
    std::printf("  peak RSS of the download process: %.1f MiB\n", bench::PeakRssMiB());
    bench::TableLine("stream-download-" + bench::Figure("%.0fmib", mib) + "-rss",
                     "SingleStreamingWebRequest, " + bench::Figure("%.0f MiB", mib) + ", peak RSS", "-",
                     bench::Figure("%.0f MiB", bench::PeakRssMiB()), "flat in the file's size");
    return 0;
}
