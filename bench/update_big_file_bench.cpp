// A whole resource update whose list names one new file of 1 GiB, from nginx and from `hubkit
// serve` (the build tree's) on 127.0.0.1, on the virtual clock. The peer is curl -o fetching the
// same file, then md5sum of it: the same work of fetching, storing and hashing, done one after the
// other. Rounds alternate between the updater and the peer; the figures are medians (target
// >= 1.1x the peer, which the updater reaches by hashing while it writes). Prints the peak
// resident memory, which stays flat whatever the file's size. Needs 3 GiB of temp space (the
// served file, the updater's copy and the peer's); about a minute. Without nginx the nginx runs
// are skipped with a message; so are the hubkit serve runs without the tool.
//
//   update_big_file_bench [SIZE_MIB] [ROUNDS]

#include "bench/lib/BenchFiles.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/DownloadBench.h"
#include "bench/lib/UpdateServers.h"
#include "hub/base/FileDigests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;



} // namespace

int main(int argc, char** argv) {
    const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    fs::path dir = fs::temp_directory_path() / ("hubkit-big-file-bench-" + std::to_string(getpid()));
    fs::path www = dir / "www", data = dir / "data", peerOut = dir / "peer.bundle";
    const std::string md5 = bench::WriteRandomFile(www / bench::kReleaseFolder / "mainapp" / "huge.bundle", size);
    bench::WriteServedList(www, "mainapp/huge.bundle|" + md5 + "\n");
    const std::string localList = "mainapp/huge.bundle|00000000000000000000000000000000\n";
    std::printf("update_big_file: one file of %.0f MiB, %d rounds\n", static_cast<double>(size) / (1 << 20), rounds);

    bool allOk = true;
    for (const char* serverKind : {"nginx", "hubkit-serve"}) {
        const bool nginx = std::string(serverKind) == "nginx";
        bench::ChildServer server = nginx ? bench::StartNginx(www) : bench::StartHubkitServe(www);
        if (server.url.empty()) continue;
        const std::string url = server.url + bench::kReleaseFolder + "/mainapp/huge.bundle";
        const std::string peer = "curl --silent --fail -o " + bench::ShellQuote(peerOut.string()) + " " +
                                 bench::ShellQuote(url) + " && md5sum " + bench::ShellQuote(peerOut.string());
        std::vector<double> ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            bench::UpdateRun run = bench::RunResourceUpdate(data, localList, server.url, 1, 10);
            if (!run.ok || bench::FileSize((data / "mainapp" / "huge.bundle").string()) != size) {
                std::printf("update_big_file: the update against %s FAILED\n", serverKind);
                allOk = false;
                break;
            }
            ours.push_back(run.seconds);
            std::error_code ec;
            fs::remove_all(data, ec);
            double peerSeconds = bench::TimePeer({"bash", "-c", peer});
            bench::Remove(peerOut.string());
            if (peerSeconds < 0) {
                std::printf("update_big_file: the peer failed against %s\n", serverKind);
                break;
            }
            theirs.push_back(peerSeconds);
        }
        bench::StopServer(server);
        if (ours.empty() || theirs.empty()) continue;
        const double mine = bench::Median(ours), peerTime = bench::Median(theirs);
        std::printf("update_big_file: %s: ours %.2f s (%.0f MiB/s), peer %.2f s, ratio %.2fx\n", serverKind, mine,
                    bench::MiBPerSecond(size, mine), peerTime, peerTime / mine);
        std::printf("table: %s | update of one 1 GiB listed file, %s | curl -o + md5sum | %.2fx | >= 1.1x\n",
                    nginx ? "update-1gib-file" : "update-1gib-file-hubkit-serve", nginx ? "nginx" : "hubkit serve",
                    peerTime / mine);
    }
    std::printf("peak RSS: %.1f MiB\n", bench::PeakRssMiB());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return allOk ? 0 : 1;
}
