// A whole resource update whose list names 10,000 new files of 10 KiB each, from nginx and from
// `hubkit serve` (the build tree's) on 127.0.0.1, on the virtual clock (each frame waits for the
// transfers, as long as it takes). The peer is curl --parallel --parallel-max 10 fetching the same
// files, then md5sum of them all, which is the same work: fetch, store, hash. Rounds alternate
// between the updater and the peer; the figures are medians.
//
// Two paces: the operator's raised settings (40 starts a frame, 80 at once; target >= 1.0x the
// peer) and the defaults (one start a frame, ten at once; target >= 0.5x, since a frame can start
// one file only). Prints the peak resident memory. Needs about 200 MiB of temp space (the served
// files, the updater's copies and the peer's); about a minute. Without nginx the nginx runs are
// skipped with a message; so are the hubkit serve runs without the tool.
//
//   update_many_files_bench [FILES] [ROUNDS] [nginx|hubkit-serve|all] [ours]
//   (the third: that server only; "ours" skips the peer, for profiling the updater alone)

#include "bench/lib/BenchTiming.h"
#include "bench/lib/DownloadBench.h"
#include "bench/lib/UpdateServers.h"
#include "hub/base/FileDigests.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 10 * 1024;
constexpr int kRaisedStarts = 40;
constexpr int kRaisedAtOnce = 80;
constexpr int kPeerAtOnce = 10;

std::string Name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f/%03d/%05d.bin", i / 100, i);
    return name;
}

struct Row {
    const char* id;
    const char* work;
    int starts;
    int atOnce;
    const char* goal;
};

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string only = argc > 3 && std::string(argv[3]) != "all" ? argv[3] : "";
    const bool oursOnly = argc > 4 && std::string(argv[4]) == "ours";
    fs::path dir = fs::temp_directory_path() / ("hubkit-many-files-bench-" + std::to_string(getpid()));
    fs::path www = dir / "www", data = dir / "data", peerOut = dir / "peer";
    const fs::path release = www / bench::kReleaseFolder;

    std::mt19937_64 random(11);
    std::string list, localList;
    std::string body(kFileSize, '\0');
    for (int i = 0; i < files; ++i) {
        for (char& c : body) c = static_cast<char>(random());
        const fs::path file = release / "mainapp" / Name(i);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << body;
        list += "mainapp/" + Name(i) + "|" + hub::Md5OfText(body) + "\n";
        // The device knows every file in an older version that it no longer holds.
        localList += "mainapp/" + Name(i) + "|00000000000000000000000000000000\n";
    }
    bench::WriteServedList(www, list);
    std::printf("update_many_files: %d files of %zu KiB, %d rounds\n", files, kFileSize / 1024, rounds);

    const Row rows[] = {
        {"update-10000-files-raised", "update of 10,000 x 10 KiB files, 40 starts/frame, 80 at once", kRaisedStarts,
         kRaisedAtOnce, ">= 1.0x"},
        {"update-10000-files-default", "update of 10,000 x 10 KiB files, default pace (1/frame, 10 at once)", 1, 10,
         ">= 0.5x"},
    };
    bool allOk = true;
    for (const char* serverKind : {"nginx", "hubkit-serve"}) {
        const bool nginx = std::string(serverKind) == "nginx";
        if (!only.empty() && only != serverKind) continue;
        bench::ChildServer server = nginx ? bench::StartNginx(www) : bench::StartHubkitServe(www);
        if (server.url.empty()) continue;
        // The peer's configuration: every file, to a folder of its own.
        const fs::path config = dir / "curl.cfg";
        {
            std::ofstream out(config);
            for (int i = 0; i < files; ++i)
                out << "url = \"" << server.url << bench::kReleaseFolder << "/mainapp/" << Name(i) << "\"\noutput = \""
                    << (peerOut / Name(i)).string() << "\"\n";
        }
        const std::string peer = "curl --silent --fail --create-dirs --parallel --parallel-max " +
                                 std::to_string(kPeerAtOnce) + " -K " + bench::ShellQuote(config.string()) + " && cd " +
                                 bench::ShellQuote(peerOut.string()) + " && find . -type f -print0 | xargs -0 md5sum";
        for (const Row& row : rows) {
            std::vector<double> ours, theirs;
            uint64_t frames = 0;
            for (int round = 0; round < rounds; ++round) {
                bench::UpdateRun run = bench::RunResourceUpdate(data, localList, server.url, row.starts, row.atOnce);
                const bool whole = run.ok && bench::FileSize((data / "mainapp" / Name(files - 1)).string()) == kFileSize;
                if (!whole) {
                    std::printf("update_many_files: %s against %s FAILED\n", row.id, serverKind);
                    allOk = false;
                    break;
                }
                ours.push_back(run.seconds);
                frames = run.frames;
                if (oursOnly) continue;
                std::error_code ec;
                fs::remove_all(peerOut, ec);
                double peerSeconds = bench::TimePeer({"bash", "-c", peer});
                if (peerSeconds < 0) {
                    std::printf("update_many_files: the peer failed against %s\n", serverKind);
                    break;
                }
                theirs.push_back(peerSeconds);
            }
            if (oursOnly && !ours.empty()) {
                std::printf("update_many_files: %s, %s: ours %.2f s in %llu frames\n", serverKind, row.work,
                            bench::Median(ours), static_cast<unsigned long long>(frames));
                continue;
            }
            if (ours.empty() || theirs.empty()) continue;
            const double mine = bench::Median(ours), peerTime = bench::Median(theirs);
            std::printf("update_many_files: %s, %s: ours %.2f s in %llu frames, peer %.2f s, ratio %.2fx\n", serverKind,
                        row.work, mine, static_cast<unsigned long long>(frames), peerTime, peerTime / mine);
            const std::string id = nginx ? std::string(row.id) : std::string(row.id) + "-hubkit-serve";
            std::printf("table: %s | %s%s | curl --parallel-max 10 + md5sum | %.2fx | %s\n", id.c_str(), row.work,
                        nginx ? ", nginx" : ", hubkit serve", peerTime / mine, row.goal);
        }
        bench::StopServer(server);
    }
    std::printf("peak RSS: %.1f MiB\n", bench::PeakRssMiB());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return allOk ? 0 : 1;
}
